#include "gui/window_port.hpp"

#include "core/workers.hpp"
#include "gui/app_state.hpp"
#include "gui/dialogs.hpp"
#include "gui/form_values.hpp"
#include "gui/status_indicator.hpp"
#include "platform/log.hpp"

#include <QApplication>
#include <QCursor>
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
    std::string field(core::Field which) override {
        switch (which) {
        case core::Field::api_key:
            return read_var(api_key_var).toStdString();
        case core::Field::host:
            return read_var(host_var).toStdString();
        case core::Field::user:
            return read_var(user_var).toStdString();
        case core::Field::remote_path:
            return read_var(remote_path_var).toStdString();
        case core::Field::environment:
            return read_var(env_var).toStdString();
        }
        throw std::logic_error("unknown field");
    }

    bool option(core::Option which) override {
        switch (which) {
        case core::Option::overwrite:
            return read_var(overwrite_var);
        case core::Option::split_upload:
            return read_var(split_upload_var);
        case core::Option::delete_temp:
            return read_var(delete_temp_var);
        }
        throw std::logic_error("unknown option");
    }

    void show_box(core::BoxKind kind, const std::string& title, const std::string& text) override {
        if (quitting(title, text)) {
            return;
        }
        switch (kind) {
        case core::BoxKind::info:
            dialogs::show_info(qs(title), qs(text));
            break;
        case core::BoxKind::warning:
            dialogs::show_warning(qs(title), qs(text));
            break;
        case core::BoxKind::error:
            dialogs::show_error(qs(title), qs(text));
            break;
        }
    }

    bool ask_yes_no(const std::string& title, const std::string& text) override {
        if (quitting(title, text)) {
            return false;
        }
        return dialogs::ask_yes_no(qs(title), qs(text));
    }

    void set_status_text(const std::string& text) override { gui::set_status_text(qs(text)); }
    void set_status_value(double value) override { gui::set_status_value(value); }
    void set_selected_text(const std::string& text) override { gui::set_selected_text(qs(text)); }
    void animate_status(const std::string& prefix) override { gui::animate_status(qs(prefix)); }
    void set_fraction_done(std::optional<double> fraction) override { gui::set_fraction_done(fraction); }

    void show_waiting(bool waiting) override {
        run_on_ui([waiting] {
            if (waiting) {
                QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            } else {
                QApplication::restoreOverrideCursor();
            }
        });
    }

    std::atomic<bool>& uploading_flag() override { return gui::uploading_flag; }
    std::atomic<bool>& cancel_flag() override { return gui::cancel_flag; }
    core::Settings& settings() override { return gui::settings(); }
};

} // namespace

core::WindowPort& window_port() {
    static GuiWindowPort port;
    return port;
}

} // namespace zv::gui
