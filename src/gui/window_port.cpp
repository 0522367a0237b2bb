#include "gui/window_port.hpp"

#include "core/workers.hpp"
#include "gui/main_window.hpp"
#include "gui/ui_thread.hpp"
#include "platform/log.hpp"

#include <stdexcept>

namespace zv::gui {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// While the program quits, the window is gone from the screen: what an operation still reports
// goes to the log, and a question is answered No.
bool quitting(const std::string& title, const std::string& text) {
    if (!core::quit_request()) {
        return false;
    }
    platform::log_line("[INFO] Not shown while quitting: " + title + ": " + text);
    return true;
}

class GuiWindowPort final : public core::WindowPort {
  public:
    explicit GuiWindowPort(MainWindow& window) : window_(window) {}

    std::string field(core::Field which) override {
        return run_on_ui([&] { return text_var(which).get(); }).toStdString();
    }

    bool option(core::Option which) override {
        return run_on_ui([&] { return bool_var(which).get(); });
    }

    void show_box(core::BoxKind kind, const std::string& title, const std::string& text) override {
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

    std::atomic<bool>& uploading_flag() override { return window_.uploading_flag(); }
    std::atomic<bool>& cancel_flag() override { return window_.cancel_flag(); }
    core::Settings& settings() override { return window_.settings(); }

  private:
    // UI thread only.
    TextVar& text_var(core::Field which) {
        switch (which) {
        case core::Field::api_key:
            return window_.api_key_var();
        case core::Field::host:
            return window_.host_var();
        case core::Field::user:
            return window_.user_var();
        case core::Field::remote_path:
            return window_.remote_path_var();
        case core::Field::environment:
            return window_.env_var();
        }
        throw std::logic_error("unknown field");
    }

    BoolVar& bool_var(core::Option which) {
        switch (which) {
        case core::Option::overwrite:
            return window_.overwrite_var();
        case core::Option::split_upload:
            return window_.split_upload_var();
        case core::Option::delete_temp:
            return window_.delete_temp_var();
        }
        throw std::logic_error("unknown option");
    }

    MainWindow& window_;
};

} // namespace

std::unique_ptr<core::WindowPort> make_window_port(MainWindow& window) {
    return std::make_unique<GuiWindowPort>(window);
}

} // namespace zv::gui
