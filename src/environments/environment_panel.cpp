/*
 * Keeps the connection form, the table of environments and the CLI's config file in step. A
 * selection fills the form from the table, the form is written back to the file, and the CLI is
 * then run to check the connection, with the outcome shown in the label. Removal takes the entry
 * out of the file, reloads the table and empties the form. The functions pass data to each other
 * through the shared form variables, so these must be set before the file is written or the
 * connection checked.
 */
#include "environments/environment_panel.hpp"

#include "app/app_state.hpp"
#include "app/busy_cursor.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/main_window.hpp"
#include "cli/cli_args.hpp"
#include "cli/log.hpp"
#include "cli/runner.hpp"
#include "environments/environment_file.hpp"

#include <QFileInfo>
#include <QLabel>
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace zv::environments {

namespace {

const QString MISSING_CREDENTIALS = QStringLiteral("Missing credentials ❌");
const QString CLI_MISSING = QStringLiteral("CLI missing ❌");
const QString CONNECTION_FAILED = QStringLiteral("Connection Failed ❌");
const QString CONNECTED = QStringLiteral("Connected ✅");
const QString EXCEPTION = QStringLiteral("Exception ❌");

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Entries written by hand or by the CLI may lack members or hold other types: those read as absent.
const Json& object_member(const Json& object, const std::string& key) {
    // Static because it is returned by reference. A member that is found is returned as a
    // reference into the object passed in, so it holds only while that object is unchanged.
    static const Json empty = Json::object();
    if (!object.is_object()) {
        return empty;
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

std::string text_member(const Json& object, const std::string& key) {
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The table, its names and the box's list always change together.
void reload_environments() {
    // Loaded into a local first: a load that throws leaves the table, the names and the list as
    // they were.
    EnvironmentTable table = load_available_environments();
    app::available_envs() = std::move(table.envs);
    app::env_names() = std::move(table.names);
    app::set_env_menu_values(app::env_names());
}

QString without_scheme(QString host) {
    return host.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
}

} // namespace

void update_fields_from_env() {
    const QString selected_env = app::env_var().get();

    // Read everything before writing: the writes below may replace the table under a reference.
    QString host;
    QString user;
    QString api_key;
    {
        const Json& entry = object_member(app::available_envs(), selected_env.toStdString());
        const std::string stored_host = text_member(entry, "host");
        host = stored_host.empty() ? selected_env : text(stored_host);
        if (!host.startsWith(QStringLiteral("http"))) {
            host.prepend(QStringLiteral("https://"));
        }
        const std::string user_name = text_member(object_member(entry, "current"), "user");
        user = text(user_name);
        // The key is found in two steps: with "current": {"user": "ann"}, the apiKey is read from
        // the member "ann" of "users". A missing step gives an empty key rather than an exception.
        api_key = text(text_member(object_member(object_member(entry, "users"), user_name), "apiKey"));
    }
    app::host_var().set(host);
    app::user_var().set(user);
    app::api_key_var().set(api_key);

    // Does nothing when the entry had no user or key. A failed write is reported in a box and does
    // not stop the check below.
    update_zvc_file();

    const auto [connected, status_msg] = validate_connection();
    app::selected_path_label()->setText(QStringLiteral("Selected: %1 (%2)").arg(selected_env, status_msg));
    // Removal is offered only for an environment whose check did not succeed, whatever the reason,
    // a missing CLI included.
    app::set_remove_button_shown(!connected);
}

void update_zvc_file() {
    const QString user = app::user_var().get().trimmed();
    const QString host = app::host_var().get().trimmed();
    const QString api_key = app::api_key_var().get().trimmed();
    // All three values are required, so a half-filled form never reaches the file.
    if (user.isEmpty() || host.isEmpty() || api_key.isEmpty()) {
        return;
    }
    try {
        const std::string name =
            upsert_environment(host.toStdString(), user.toStdString(), api_key.toStdString());
        reload_environments();
        auto& names = app::env_names();
        // The reload replaced the names with those from the file. If the name just written is not
        // among them, it is added by hand and selected, so that the box can show it.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
            app::set_env_menu_values(names);
            app::env_var().set(text(name));
        }
    } catch (const std::exception& e) {
        app::dialogs::show_error(QStringLiteral("ZVC Error"),
                                 QStringLiteral("Failed to update .zvc config:\n") + text(e.what()));
    }
}

// Tests what is cheap before starting a process: blank fields first, then the CLI's presence.
// Failures come back as a status text, and exceptions from building or running the command become
// one too, so callers need no handler for them.
std::pair<bool, QString> validate_connection() {
    const QString api_key = app::api_key_var().get().trimmed();
    const QString host = without_scheme(app::host_var().get().trimmed());
    if (api_key.isEmpty() || host.isEmpty()) {
        return {false, MISSING_CREDENTIALS};
    }

    const std::string cli_path = cli::locate_cli();
    if (!QFileInfo::exists(text(cli_path))) {
        return {false, CLI_MISSING};
    }

    try {
        const cli::Args args = cli::with_executable(
            cli_path, cli::connection_check_args(host.toStdString(), api_key.toStdString()));
        cli::log_line("[DEBUG] Running: " + cli::join_command_line(args));

        cli::RunResult result;
        {
            // The scope ends the busy cursor as soon as the run returns or throws, before the
            // output is examined.
            const app::BusyCursor busy;
            result = cli::run_zv(args);
        }
        const QString out = text(result.out).trimmed();
        const QString err = text(result.err).trimmed();

        cli::log_line("[DEBUG] Return Code: " + std::to_string(result.exit_status));
        cli::log_line("[DEBUG] STDOUT:\n " + out.toStdString());
        cli::log_line("[DEBUG] STDERR:\n " + err.toStdString());

        const QString lowered = out.toLower();
        // An exit status of 0 is not enough. Output such as "ERROR: bad key" with status 0 still
        // fails, because it is compared in lower case, and so does anything at all on stderr.
        if (result.exit_status != 0 || lowered.contains(QStringLiteral("error")) ||
            lowered.contains(QStringLiteral("unauthorized")) || !err.isEmpty()) {
            // The details go to the log alone; the caller gets just the short status for the
            // label.
            cli::log_line("[DEBUG] Validation failed:\n " +
                          format_connection_error(host, err, out).toStdString());
            return {false, CONNECTION_FAILED};
        }
        return {true, CONNECTED};
    } catch (const std::exception& e) {
        cli::log_line(std::string("[DEBUG] Validation exception: ") + e.what());
        return {false, EXCEPTION};
    }
}

QString format_connection_error(const QString& host, const QString& stderr_text, const QString& stdout_text) {
    QString detail = stderr_text;
    if (detail.isEmpty()) {
        detail = stdout_text;
    }
    if (detail.isEmpty()) {
        detail = QStringLiteral("No output returned.");
    }
    // Both values are filled in by one call, so a "%1" or "%2" inside the CLI's output is kept as
    // text and not replaced.
    return QStringLiteral("❌ Connection to the environment failed\n\nHost: %1\n\n%2\n").arg(host, detail);
}

void remove_current_environment() {
    const QString selected_env = app::env_var().get();
    if (selected_env.isEmpty() || !QFileInfo::exists(text(zvc_path()))) {
        return;
    }
    if (!app::dialogs::ask_yes_no(
            QStringLiteral("Confirm Removal"),
            QStringLiteral("Are you sure you want to remove the environment:\n\n%1?").arg(selected_env))) {
        return;
    }
    try {
        // The file is changed first: if this throws, the table, the selection and the form still
        // show the environment.
        remove_environment(selected_env.toStdString());
        reload_environments();

        app::env_var().set(QString());

        app::host_var().set(QString());
        app::api_key_var().set(QString());
        app::user_var().set(QString());
        app::remote_path_var().set(QStringLiteral("system/cloudHosting/"));

        app::selected_path_label()->setText(QStringLiteral("Selected: None"));
        app::set_remove_button_shown(false);

        app::dialogs::show_info(QStringLiteral("Environment Removed"),
                                QStringLiteral("Environment removed:\n") + selected_env);
    } catch (const std::exception& e) {
        app::dialogs::show_error(QStringLiteral("Error"),
                                 QStringLiteral("Failed to remove environment:\n\n") + text(e.what()));
    }
}

} // namespace zv::environments
