#include "gui/startup.hpp"

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"
#include "gui/environment_panel.hpp"
#include "gui/main_window.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"

#include <QWidget>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zv::gui {

namespace {

// Loads the settings. A file that exists but cannot be used is moved aside so that the next save
// does not overwrite it; the returned text tells the user about it once the window is shown.
std::optional<QString> load_settings(core::Settings& settings) {
    const std::string path = settings.path();
    core::LoadedConfig loaded = core::load_config_checked(path);
    std::optional<QString> warning;
    if (loaded.broken_reason) {
        const QString file = QString::fromStdString(path);
        const QString reason = QString::fromStdString(*loaded.broken_reason);
        try {
            const QString moved = QString::fromStdString(core::move_broken_config_aside(path));
            warning =
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt was moved to %3 and the "
                               "program starts with the default settings.")
                    .arg(file, reason, moved);
        } catch (const std::exception& e) {
            warning =
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt could not be moved aside "
                               "either:\n%3\n\nThe program starts with the default settings, and closing "
                               "the window replaces the file.")
                    .arg(file, reason, QString::fromStdString(e.what()));
        }
        platform::log_line("[WARN] Broken settings file: " + *loaded.broken_reason);
    }
    settings.replace(std::move(loaded.config));
    return warning;
}

// A save killed before its rename leaves a temporary copy of the file, API key included, beside
// it. Another instance may be saving the same file right now; the cleanup leaves its file alone.
void remove_stale_temporary_files(const std::string& settings_path) {
    std::vector<std::string> paths = {settings_path};
    try {
        paths.push_back(core::zvc_path());
    } catch (const std::exception& e) {
        platform::log_line(std::string("[WARN] No home folder to clean: ") + e.what());
    }
    for (const std::string& path : paths) {
        try {
            const platform::StaleCleanup cleanup = platform::remove_stale_temporary_files(path);
            for (const std::string& removed : cleanup.removed)
                platform::log_line("[INFO] Removed the temporary file of an interrupted save: " + removed);
            for (const std::string& failure : cleanup.failures)
                platform::log_line("[WARN] " + failure);
        } catch (const std::exception& e) {
            platform::log_line(std::string("[WARN] ") + e.what());
        }
    }
}

} // namespace

QWidget* open_main_window(MainWindow& window) {
    remove_stale_temporary_files(window.settings().path());
    const std::optional<QString> settings_warning = load_settings(window.settings());

    window.environments() = core::load_available_environments();

    QWidget* root = window.build();
    window.register_env_observer();
    try {
        update_fields_from_env(window);
    } catch (const std::exception& e) {
        platform::log_error(std::string("[EXCEPTION] update_fields_from_env: ") + e.what());
    }
    root->show();
    if (settings_warning) {
        window.dialogs().show_warning(QStringLiteral("Settings File Replaced"), *settings_warning);
    }
    return root;
}

void on_close(MainWindow& window) {
    QWidget* root = window.root();
    try {
        window.settings().store({{"api_key", window.api_key_var().get().toStdString()},
                                 {"host", window.host_var().get().toStdString()},
                                 {"remote_path", window.remote_path_var().get().toStdString()},
                                 {"environment", window.env_var().get().toStdString()}});
    } catch (const std::exception& e) {
        platform::log_error(std::string("[ERROR] Saving the settings failed: ") + e.what());
        window.dialogs().show_error(
            QStringLiteral("Settings Error"),
            QStringLiteral("Failed to save the settings:\n%1").arg(QString::fromStdString(e.what())));
    }
    if (root != nullptr) {
        root->hide();
        root->deleteLater();
    }
}

} // namespace zv::gui
