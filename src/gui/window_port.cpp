/*
 * Connects the core's operations to the window through the core::WindowPort interface. Form
 * access, environment holds and button changes hop to the UI thread here, while status calls go
 * straight to the status indicator, which makes that hop itself. Once a quit is requested, boxes
 * and questions are logged instead of shown. That check is made both before a dialog is requested
 * and, through the hook set by make_window_port, by the dialogs themselves.
 */
#include "gui/window_port.hpp"

#include "core/workers.hpp"
#include "gui/main_window.hpp"
#include "gui/ui_thread.hpp"
#include "platform/log.hpp"

namespace zv::gui {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// While the program quits, the window is gone from the screen: what an operation still reports
// goes to the log, and a question is answered No.
bool quitting(const std::string& title, const std::string& text) {
    // Each true result also writes a log line, so this is called only where the message is really
    // being dropped.
    if (!core::quit_request()) {
        return false;
    }
    platform::log_line("[INFO] Not shown while quitting: " + title + ": " + text);
    return true;
}

// Holds the window by reference, so the window has to outlive the port.
class GuiWindowPort final : public core::WindowPort {
  public:
    explicit GuiWindowPort(MainWindow& window) : window_(window) {}

    core::FormSnapshot form_snapshot() override {
        // All fields are read in a single UI task, so the user cannot edit one between two reads
        // and leave the snapshot mixed.
        return run_on_ui([this] {
            return core::FormSnapshot{
                window_.api_key_var().get().toStdString(), window_.host_var().get().toStdString(),
                window_.user_var().get().toStdString(),    window_.remote_path_var().get().toStdString(),
                window_.env_var().get().toStdString(),     window_.overwrite_var().get(),
                window_.split_upload_var().get(),          window_.delete_temp_var().get()};
        });
    }

    void begin_operation(const std::string& reason) override {
        run_on_ui([&] { window_.hold_environment(qs(reason)); });
    }
    void end_operation(const std::string& reason) override {
        run_on_ui([&] { window_.release_environment(qs(reason)); });
    }

    void show_box(core::BoxKind kind, const std::string& title, const std::string& text) override {
        // Checked before the dialogs are involved, so an operation that reports during a quit
        // returns at once instead of waiting for a click.
        if (quitting(title, text)) {
            return;
        }
        switch (kind) {
        case core::BoxKind::info:
            window_.dialogs().show_info(qs(title), qs(text));
            break;
        case core::BoxKind::warning:
            window_.dialogs().show_warning(qs(title), qs(text));
            break;
        case core::BoxKind::error:
            window_.dialogs().show_error(qs(title), qs(text));
            break;
        }
    }

    bool ask_yes_no(const std::string& title, const std::string& text) override {
        if (quitting(title, text)) {
            // False is the same answer as No, so a caller must let No stand for the choice that
            // needs no user present.
            return false;
        }
        return window_.dialogs().ask_yes_no(qs(title), qs(text));
    }

    void set_status_text(const std::string& text) override { window_.status().set_text(qs(text)); }
    void set_status_problem(const std::string& text) override {
        window_.status().set_text(qs(text), StatusTone::problem);
    }
    void set_status_value(double value) override { window_.status().set_value(value); }
    void set_selected_text(const std::string& text) override { window_.status().set_selected_text(qs(text)); }
    void animate_status(const std::string& prefix) override { window_.status().animate(qs(prefix)); }
    void set_fraction_done(std::optional<double> fraction) override {
        window_.status().set_fraction_done(fraction);
    }

    void set_trigger_buttons_enabled(bool enabled) override {
        run_on_ui([this, enabled] { window_.set_trigger_buttons_enabled(enabled); });
    }

    // The flags are atomic and handed out by reference without a hop: an operation can change
    // uploading_flag on its own thread, and the status chain sees it at its next tick.
    std::atomic<bool>& uploading_flag() override { return window_.uploading_flag(); }
    std::atomic<bool>& cancel_flag() override { return window_.cancel_flag(); }
    core::Settings& settings() override { return window_.settings(); }

  private:
    MainWindow& window_;
};

} // namespace

std::unique_ptr<core::WindowPort> make_window_port(MainWindow& window) {
    // An operation's box may wait for the quit question; if the program quits meanwhile, it is
    // not shown either.
    window.dialogs().set_withheld([](const dialogs::Request& request) {
        // Captures nothing, so the hook stays valid even after the port returned below is
        // destroyed.
        return quitting(request.title.toStdString(), request.text.toStdString());
    });
    return std::make_unique<GuiWindowPort>(window);
}

} // namespace zv::gui
