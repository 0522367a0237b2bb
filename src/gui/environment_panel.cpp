#include "gui/environment_panel.hpp"

#include "core/connection_check.hpp"
#include "core/environment_edits.hpp"
#include "core/environment_file.hpp"
#include "gui/display_name.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/ui_thread.hpp"
#include "platform/log.hpp"

#include <QLabel>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace zv::gui {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The table, its names and the box's list always change together.
void reload_environments(MainWindow& window) {
    window.environments() = core::load_available_environments();
    window.set_env_menu_values(window.environments().names);
}

// Writes the form into ~/.zvc and reloads the table; the name written, or nothing when the form
// is incomplete or the write failed (reported in a box).
std::optional<std::string> write_form_to_zvc(MainWindow& window) {
    const QString user = window.user_var().get().trimmed();
    const QString host = window.host_var().get().trimmed();
    const QString api_key = window.api_key_var().get().trimmed();
    if (user.isEmpty() || host.isEmpty() || api_key.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<std::string> name =
        core::save_environment(window.port(), host.toStdString(), user.toStdString(), api_key.toStdString());
    if (!name) {
        return std::nullopt;
    }
    reload_environments(window);
    auto& names = window.environments().names;
    if (std::find(names.begin(), names.end(), *name) == names.end()) {
        names.push_back(*name);
        window.set_env_menu_values(names);
    }
    return name;
}

// The check runs in the background: the card shows the wait cursor and the information line
// says so until the result replaces it. A newer selection cancels it and drops its result.
// While ~/.zvc cannot be read, the information line explains the empty box rather than the
// selection or its check.
QString information_text(MainWindow& window, const QString& text_otherwise) {
    const std::string& read_error = window.environments().read_error;
    return read_error.empty() ? text_otherwise
                              : QStringLiteral("Environments could not be read: %1").arg(text(read_error));
}

void check_connection(MainWindow& window, const QString& selected_env) {
    const std::shared_ptr<std::atomic<bool>> check = window.begin_connection_check();
    const auto report = [&window, check, selected_env](const core::ConnectionCheck& result) {
        run_on_ui([&] {
            if (!window.end_connection_check(check)) {
                platform::log_line("[DEBUG] Dropped the result of a superseded connection check: " +
                                   result.status_msg);
                return;
            }
            if (QWidget* card = window.env_card()) {
                card->unsetCursor();
            }
            if (QLabel* line = window.selected_path_label()) {
                // The status's words, with its mark drawn beside the line.
                const MarkedText status = split_mark(text(result.status_msg));
                const bool readable = window.environments().read_error.empty();
                set_line_text(line,
                              information_text(window, QStringLiteral("Selected: %1 (%2)")
                                                           .arg(display_name(selected_env), status.words)),
                              !readable          ? Mark::none
                              : result.connected ? Mark::connected
                                                 : Mark::failed);
                window.set_remove_button_shown(!result.connected);
            }
        });
    };
    if (core::start_connection_check(window.api_key_var().get().toStdString(),
                                     window.host_var().get().toStdString(), check, report)) {
        set_line_text(window.selected_path_label(),
                      information_text(window, QStringLiteral("Checking connection...")), Mark::none);
        window.env_card()->setCursor(Qt::WaitCursor);
    }
}

} // namespace

void update_fields_from_env(MainWindow& window) {
    const QString selected_env = window.env_var().get();
    // Read before writing: the writes below may replace the table.
    const core::EnvironmentFields fields =
        core::environment_fields(window.environments().envs, selected_env.toStdString());
    window.host_var().set(text(fields.host));
    window.user_var().set(text(fields.user));
    window.api_key_var().set(text(fields.api_key));

    // The environment written stays out of the box: the selection is the name chosen, also when
    // the file gains the entry under its URL form.
    write_form_to_zvc(window);
    check_connection(window, selected_env);
}

void update_zvc_file(MainWindow& window) {
    // What was saved is what the CLI now uses, so the box shows it; the observer refills the form
    // from the file, checks the connection and sets the information line.
    if (const std::optional<std::string> name = write_form_to_zvc(window)) {
        window.env_var().set(text(*name));
    }
}

void remove_current_environment(MainWindow& window) {
    const QString selected_env = window.env_var().get();
    if (!core::remove_environment_when_confirmed(window.port(), selected_env.toStdString())) {
        return;
    }
    reload_environments(window);

    window.env_var().set(QString());

    window.host_var().set(QString());
    window.api_key_var().set(QString());
    window.user_var().set(QString());
    window.remote_path_var().set(QStringLiteral("system/cloudHosting/"));

    set_line_text(window.selected_path_label(), QStringLiteral("Selected: None"), Mark::none);
    window.set_remove_button_shown(false);

    window.dialogs().show_info(QStringLiteral("Environment Removed"),
                               QStringLiteral("Environment removed:\n") + display_name(selected_env));
}

} // namespace zv::gui
