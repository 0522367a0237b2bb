#include "gui/window_port.hpp"

#include "gui/dialogs.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/status_indicator.hpp"
#include "gui/ui_thread.hpp"

#include <QApplication>
#include <QCursor>
#include <stdexcept>

namespace zv::gui {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::string GuiWindowPort::field(core::Field which) {
    return run_on_ui([&] {
        switch (which) {
        case core::Field::api_key:
            return window_.api_key_var().get().toStdString();
        case core::Field::host:
            return window_.host_var().get().toStdString();
        case core::Field::user:
            return window_.user_var().get().toStdString();
        case core::Field::remote_path:
            return window_.remote_path_var().get().toStdString();
        case core::Field::environment:
            return window_.env_var().get().toStdString();
        }
        throw std::logic_error("unknown field");
    });
}

bool GuiWindowPort::option(core::Option which) {
    return run_on_ui([&] {
        switch (which) {
        case core::Option::overwrite:
            return window_.overwrite_var().get();
        case core::Option::split_upload:
            return window_.split_upload_var().get();
        case core::Option::delete_temp:
            return window_.delete_temp_var().get();
        }
        throw std::logic_error("unknown option");
    });
}

void GuiWindowPort::show_box(core::BoxKind kind, const std::string& title, const std::string& text) {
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

bool GuiWindowPort::ask_yes_no(const std::string& title, const std::string& text) {
    return window_.dialogs().ask_yes_no(qs(title), qs(text));
}

void GuiWindowPort::set_status_text(const std::string& text) {
    window_.status().set_text(qs(text));
}
void GuiWindowPort::set_status_value(double value) {
    window_.status().set_value(value);
}
void GuiWindowPort::set_selected_text(const std::string& text) {
    window_.status().set_selected_text(qs(text));
}
void GuiWindowPort::animate_status(const std::string& prefix) {
    window_.status().animate(qs(prefix));
}
void GuiWindowPort::set_fraction_done(std::optional<double> fraction) {
    window_.status().set_fraction_done(fraction);
}

void GuiWindowPort::show_waiting(bool waiting) {
    run_on_ui([waiting] {
        if (waiting) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else {
            QApplication::restoreOverrideCursor();
        }
    });
}

std::atomic<bool>& GuiWindowPort::uploading_flag() {
    return window_.uploading_flag();
}
std::atomic<bool>& GuiWindowPort::cancel_flag() {
    return window_.cancel_flag();
}
core::Settings& GuiWindowPort::settings() {
    return window_.settings();
}

} // namespace zv::gui
