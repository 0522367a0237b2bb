/*
 * Brings the application up and takes it down again. run_application creates the QApplication,
 * checks the prerequisites, opens the main window and enters the event loop; open_main_window
 * fills the shared settings and environment tables before it builds the window. on_close writes
 * the form back to the settings and schedules the window's deletion, and the window's destroyed
 * signal is what ends the loop.
 */
#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/main_window.hpp"
#include "app/prerequisite_check.hpp"
#include "app/settings_file.hpp"
#include "cli/log.hpp"
#include "environments/environment_file.hpp"
#include "environments/environment_panel.hpp"

#include <QApplication>
#include <QWidget>
#include <exception>
#include <optional>
#include <string>

namespace zv::app {

namespace {

// Loads the settings. A file that exists but cannot be used is moved aside so that the next save
// does not overwrite it; the returned text tells the user about it once the window is shown.
std::optional<QString> load_settings() {
    LoadedConfig loaded = load_config_checked();
    std::optional<QString> warning;
    // A missing file leaves broken_reason empty, so a first run shows no warning and moves
    // nothing.
    if (loaded.broken_reason) {
        const QString file = QString::fromLatin1(CONFIG_FILE);
        const QString reason = QString::fromStdString(*loaded.broken_reason);
        try {
            const QString moved = QString::fromStdString(move_broken_config_aside());
            warning =
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt was moved to %3 and the "
                               "program starts with the default settings.")
                    .arg(file, reason, moved);
        } catch (const std::exception& e) {
            // A failed move does not stop the start. The text differs because the broken file is
            // still in place and the save in on_close will replace it.
            warning =
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt could not be moved aside "
                               "either:\n%3\n\nThe program starts with the default settings, and closing "
                               "the window replaces the file.")
                    .arg(file, reason, QString::fromStdString(e.what()));
        }
        cli::log_line("[WARN] Broken settings file: " + *loaded.broken_reason);
    }
    // The lock covers just the hand-over to the shared config; reading and moving the file happen
    // before it.
    std::lock_guard lock(settings_lock());
    config() = std::move(loaded.config);
    return warning;
}

} // namespace

QWidget* open_main_window() {
    // The warning is held back until the window is shown, while the settings themselves must be in
    // place before the window is built.
    const std::optional<QString> settings_warning = load_settings();

    environments::EnvironmentTable table = environments::load_available_environments();
    available_envs() = std::move(table.envs);
    env_names() = std::move(table.names);

    QWidget* window = build_main_window();
    register_env_observer();
    try {
        // A failure here is only logged, so the window still opens.
        environments::update_fields_from_env();
    } catch (const std::exception& e) {
        cli::log_error(std::string("[EXCEPTION] update_fields_from_env: ") + e.what());
    }
    window->show();
    if (settings_warning) {
        dialogs::show_warning(QStringLiteral("Settings File Replaced"), *settings_warning);
    }
    return window;
}

void on_close() {
    QWidget* window = root();
    try {
        // The form is read before the lock is taken, so the lock is held only for the change of
        // the keys and the save.
        const std::string api_key = api_key_var().get().toStdString();
        const std::string host = host_var().get().toStdString();
        const std::string remote_path = remote_path_var().get().toStdString();
        const std::string environment = env_var().get().toStdString();
        std::lock_guard lock(settings_lock());
        // This is a reference to the shared config, not a fresh object: keys in the file besides
        // these four survive the save.
        Config& settings = config();
        settings["api_key"] = api_key;
        settings["host"] = host;
        settings["remote_path"] = remote_path;
        settings["environment"] = environment;
        save_config(settings);
    } catch (const std::exception& e) {
        cli::log_error(std::string("[ERROR] Saving the settings failed: ") + e.what());
        dialogs::show_error(
            QStringLiteral("Settings Error"),
            QStringLiteral("Failed to save the settings:\n%1").arg(QString::fromStdString(e.what())));
    }
    // Reached after a failed save too, so an unwritable file cannot keep the window open.
    // deleteLater destroys the window once control is back in the event loop.
    if (window != nullptr) {
        window->hide();
        window->deleteLater();
    }
}

int run_application(int argc, char** argv) {
    // QApplication keeps a reference to the count, and lives until the process ends: workers may
    // still hand work to it after the loop has returned.
    static int app_argc = argc;
    auto* app = new QApplication(app_argc, argv);
    // Without this, Qt would quit when the last visible window closes, which could be a message
    // box shown before the main window. The destroyed signal connected below takes over that role.
    app->setQuitOnLastWindowClosed(false);

    ensure_node_and_zv_installed();

    try {
        QWidget* window = open_main_window();
        QObject::connect(window, &QObject::destroyed, app, &QCoreApplication::quit);
    } catch (const std::exception& e) {
        cli::log_error(std::string("[EXCEPTION] Start-up failed: ") + e.what());
        dialogs::show_error(QStringLiteral("Start-up Error"), QString::fromStdString(e.what()));
        // The event loop was never entered, so the failure is reported by the exit code alone.
        return 1;
    }
    return QApplication::exec();
}

} // namespace zv::app
