#pragma once

// The window as the operations see it, scripted: form values set by the test, every box and
// status write recorded, questions answered from a script. A box that no expectation matches fails
// the test, and so does an expectation never used.

#include "core/settings_file.hpp"
#include "core/window_port.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zv::test {

// One thing an operation did to the window.
struct WindowEvent {
    enum class Kind {
        box,
        question,
        status_text,
        status_problem,
        status_value,
        selected_text,
        animate,
        trigger_buttons,
        fraction
    };
    Kind kind;
    core::BoxKind box = core::BoxKind::info; // box only
    std::string title;                       // box and question
    std::string text;                        // box, question, the three texts and animate's prefix
    double value = 0.0; // status_value, fraction (-1: none); trigger_buttons: 1 enabled, 0 not
};

class ScriptedPort : public core::WindowPort {
  public:
    // The settings live in settings_file; the form starts empty with the three options on.
    explicit ScriptedPort(const std::filesystem::path& settings_file);
    ~ScriptedPort() override;
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    void set_field(core::Field which, const std::string& value);
    void set_option(core::Option which, bool value);

    // A box of this kind and title is expected; it takes the first matching expectation. on_show runs
    // while the operation waits for the box, as a user would act before dismissing it.
    void expect_box(core::BoxKind kind, const std::string& title,
                    std::function<void(const std::string& text)> on_show = {});
    void expect_question(const std::string& title, bool answer);
    // Runs for every event as it happens, on the operation's thread.
    void on_event(std::function<void(const WindowEvent&)> observer);

    std::vector<WindowEvent> events() const;
    // The boxes and questions, in order.
    std::vector<WindowEvent> boxes() const;
    // The text of the last box of this kind and title; fails the test when there is none.
    std::string box_text(core::BoxKind kind, const std::string& title) const;
    // Every value written of one kind, in order.
    std::vector<std::string> texts(WindowEvent::Kind kind) const;
    std::vector<double> values(WindowEvent::Kind kind) const;

    // The reasons of the operations that hold the window's environment now, oldest first.
    std::vector<std::string> holds() const;

    core::FormSnapshot form_snapshot() override;
    void begin_operation(const std::string& reason) override;
    void end_operation(const std::string& reason) override;
    void show_box(core::BoxKind kind, const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void set_status_text(const std::string& text) override;
    void set_status_problem(const std::string& text) override;
    void set_status_value(double value) override;
    void set_selected_text(const std::string& text) override;
    void animate_status(const std::string& prefix) override;
    void set_fraction_done(std::optional<double> fraction) override;
    void set_trigger_buttons_enabled(bool enabled) override;
    std::atomic<bool>& uploading_flag() override { return uploading_; }
    std::atomic<bool>& cancel_flag() override { return cancel_; }
    core::Settings& settings() override { return settings_; }

  private:
    struct Expectation {
        WindowEvent::Kind kind;
        core::BoxKind box;
        std::string title;
        bool answer = false;
        std::function<void(const std::string&)> on_show;
    };

    void record(const WindowEvent& event);

    mutable std::mutex lock_;
    std::map<core::Field, std::string> fields_;
    std::map<core::Option, bool> options_;
    std::deque<Expectation> expected_;
    std::vector<WindowEvent> events_;
    std::vector<std::string> holds_;
    std::function<void(const WindowEvent&)> observer_;
    std::atomic<bool> uploading_{false};
    std::atomic<bool> cancel_{false};
    core::Settings settings_;
};

const char* box_kind_name(core::BoxKind kind);

} // namespace zv::test
