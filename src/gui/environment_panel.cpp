#include "gui/environment_panel.hpp"

#include "core/connection_check.hpp"
#include "core/environment_file.hpp"
#include "gui/app_state.hpp"
#include "gui/dialogs.hpp"
#include "gui/display_name.hpp"
#include "gui/form_values.hpp"
#include "gui/main_window.hpp"
#include "gui/window_port.hpp"

#include <QFileInfo>
#include <QLabel>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace zv::gui {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The table, its names and the box's list always change together.
void reload_environments() {
    core::EnvironmentTable table = core::load_available_environments();
    available_envs() = std::move(table.envs);
    env_names() = std::move(table.names);
    set_env_menu_values(env_names());
}

// Writes the form into ~/.zvc and reloads the table; the name written, or nothing when the form
// is incomplete or the write failed (reported in a box).
std::optional<std::string> write_form_to_zvc() {
    const QString user = user_var().get().trimmed();
    const QString host = host_var().get().trimmed();
    const QString api_key = api_key_var().get().trimmed();
    if (user.isEmpty() || host.isEmpty() || api_key.isEmpty()) {
        return std::nullopt;
    }
    try {
        const std::string name =
            core::upsert_environment(host.toStdString(), user.toStdString(), api_key.toStdString());
        reload_environments();
        auto& names = env_names();
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
            set_env_menu_values(names);
        }
        return name;
    } catch (const std::exception& e) {
        dialogs::show_error(QStringLiteral("ZVC Error"),
                            QStringLiteral("Failed to update .zvc config:\n") + text(e.what()));
        return std::nullopt;
    }
}

} // namespace

void update_fields_from_env() {
    const QString selected_env = env_var().get();
    // Read before writing: the writes below may replace the table.
    const core::EnvironmentFields fields =
        core::environment_fields(available_envs(), selected_env.toStdString());
    host_var().set(text(fields.host));
    user_var().set(text(fields.user));
    api_key_var().set(text(fields.api_key));

    // The environment written stays out of the box: the selection is the name chosen, also when
    // the file gains the entry under its URL form.
    write_form_to_zvc();

    const core::ConnectionCheck check = core::validate_connection(window_port());
    selected_path_label()->setText(
        QStringLiteral("Selected: %1 (%2)").arg(display_name(selected_env), text(check.status_msg)));
    set_remove_button_shown(!check.connected);
}

void update_zvc_file() {
    // What was saved is what the CLI now uses, so the box shows it; the observer refills the form
    // from the file, checks the connection and sets the information line.
    if (const std::optional<std::string> name = write_form_to_zvc()) {
        env_var().set(text(*name));
    }
}

void remove_current_environment() {
    const QString selected_env = env_var().get();
    if (selected_env.isEmpty() || !QFileInfo::exists(text(core::zvc_path()))) {
        return;
    }
    if (!dialogs::ask_yes_no(QStringLiteral("Confirm Removal"),
                             QStringLiteral("Are you sure you want to remove the environment:\n\n%1?")
                                 .arg(display_name(selected_env)))) {
        return;
    }
    try {
        core::remove_environment(selected_env.toStdString());
        reload_environments();

        env_var().set(QString());

        host_var().set(QString());
        api_key_var().set(QString());
        user_var().set(QString());
        remote_path_var().set(QStringLiteral("system/cloudHosting/"));

        selected_path_label()->setText(QStringLiteral("Selected: None"));
        set_remove_button_shown(false);

        dialogs::show_info(QStringLiteral("Environment Removed"),
                           QStringLiteral("Environment removed:\n") + display_name(selected_env));
    } catch (const std::exception& e) {
        dialogs::show_error(QStringLiteral("Error"),
                            QStringLiteral("Failed to remove environment:\n\n") + text(e.what()));
    }
}

} // namespace zv::gui
