#pragma once

// What an operation needs from the window, and nothing more. The window implements it; each call
// may come from a worker thread and returns once the window has done it (a box once it has been
// dismissed). Tests implement it with a script.

#include <atomic>
#include <optional>
#include <string>

namespace zv::core {

class Settings;

// The text fields of the form.
enum class Field { api_key, host, user, remote_path, environment };
// The check boxes.
enum class Option { overwrite, split_upload, delete_temp };
enum class BoxKind { info, warning, error };

// The form as it stood at one moment, every value as typed.
struct FormSnapshot {
    std::string api_key;
    std::string host;
    std::string user;
    std::string remote_path;
    std::string environment;
    bool overwrite = false;
    bool split_upload = false;
    bool delete_temp = false;
};

class WindowPort {
  public:
    virtual ~WindowPort() = default;

    // The whole form at this moment, read at once. An operation takes it once, when it starts
    // (core/operation_start.hpp), so that an edit made while it runs applies to the next one.
    virtual FormSnapshot form_snapshot() = 0;

    // While any operation holds it, the window keeps its environment: the environment box, Save and
    // Remove are disabled, and reason (which names the operation and its site) says why. Each
    // begin is matched by one end with the same reason.
    virtual void begin_operation(const std::string& reason) = 0;
    virtual void end_operation(const std::string& reason) = 0;

    virtual void show_box(BoxKind kind, const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;

    // The status line, the bar (0.0 to 1.0) and the information line.
    virtual void set_status_text(const std::string& text) = 0;
    // A failure or a cancel in the status line, which the window sets apart from progress.
    virtual void set_status_problem(const std::string& text) = 0;
    virtual void set_status_value(double value) = 0;
    virtual void set_selected_text(const std::string& text) = 0;
    // Starts a status animation with prefix; it runs while uploading_flag() is set.
    virtual void animate_status(const std::string& prefix) = 0;
    // While an operation knows how much of its work is done (0.0 to 1.0), the bar shows that
    // instead of the animation's cycle; nothing gives the bar back to the animation.
    virtual void set_fraction_done(std::optional<double> fraction) = 0;
    // The trigger files' buttons, disabled while one is sent so that nothing is sent twice.
    virtual void set_trigger_buttons_enabled(bool enabled) = 0;

    // Set while an upload or a download runs; read by the status animation.
    virtual std::atomic<bool>& uploading_flag() = 0;
    // Set by the Cancel button; polled by the uploads.
    virtual std::atomic<bool>& cancel_flag() = 0;
    // The settings that the folder upload and the download write.
    virtual Settings& settings() = 0;
};

} // namespace zv::core
