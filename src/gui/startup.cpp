#include "gui/startup.hpp"

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"
#include "core/staging.hpp"
#include "core/start_files.hpp"
#include "core/workers.hpp"
#include "gui/environment_panel.hpp"
#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::gui {

namespace {

// A box for the user once the window is shown.
struct StartWarning {
    QString title;
    QString text;
};

// Takes the settings read at start. A file that exists but cannot be used is moved aside so that
// the next save does not overwrite it; one too large to read stays as it is and is never written
// in this run. The warning tells the user about either.
std::optional<StartWarning> load_settings(core::Settings& settings, core::LoadedConfig loaded) {
    const std::string path = settings.path();
    std::optional<StartWarning> warning;
    if (loaded.too_large) {
        settings.leave_file_unchanged();
        platform::log_line("[WARN] Settings file not read: " + *loaded.too_large);
        warning = StartWarning{
            QStringLiteral("Settings File Not Read"),
            QStringLiteral("%1\n\nThe program starts with the default settings and does not save them.")
                .arg(QString::fromStdString(*loaded.too_large))};
    } else if (loaded.broken_reason) {
        const QString file = QString::fromStdString(path);
        const QString reason = QString::fromStdString(*loaded.broken_reason);
        try {
            const QString moved = QString::fromStdString(core::move_broken_config_aside(path));
            warning = StartWarning{
                QStringLiteral("Settings File Replaced"),
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt was moved to %3 and the "
                               "program starts with the default settings.")
                    .arg(file, reason, moved)};
        } catch (const std::exception& e) {
            warning = StartWarning{
                QStringLiteral("Settings File Replaced"),
                QStringLiteral("The settings file %1 could not be used:\n%2\n\nIt could not be moved aside "
                               "either:\n%3\n\nThe program starts with the default settings, and closing "
                               "the window replaces the file.")
                    .arg(file, reason, QString::fromStdString(e.what()))};
        }
        platform::log_line("[WARN] Broken settings file: " + *loaded.broken_reason);
    }
    settings.replace(std::move(loaded.config));
    return warning;
}

// How long a quit waits for the stopped operations to end; one that has not ended by then is left
// to the end of the process.
constexpr auto QUIT_WAIT = std::chrono::seconds(30);

void log_cleanup(const platform::StaleCleanup& cleanup, const std::string& what) {
    for (const std::string& removed : cleanup.removed)
        platform::log_line("[INFO] Removed " + what + ": " + removed);
    for (const std::string& failure : cleanup.failures)
        platform::log_line("[WARN] " + failure);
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
            log_cleanup(platform::remove_stale_temporary_files(path),
                        "the temporary file of an interrupted save");
        } catch (const std::exception& e) {
            platform::log_line(std::string("[WARN] ") + e.what());
        }
    }
}

// A run that was killed or cut short during an upload leaves its staging folder, copies of the
// user's files, in the temporary folder; one that another instance still uses is left alone.
void remove_stale_staging_folders() {
    try {
        log_cleanup(core::remove_stale_staging_folders(std::filesystem::temp_directory_path()),
                    "the staging folder of an earlier run");
    } catch (const std::exception& e) {
        platform::log_line(std::string("[WARN] ") + e.what());
    }
}

// The stopped operations end their children, remove their staging folders and report through the
// window's thread, so the event loop serves them, the window hidden, until they have ended.
void destroy_when_workers_end(QWidget* window) {
    const auto deadline = std::chrono::steady_clock::now() + QUIT_WAIT;
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, deadline] {
        const int running = core::running_workers();
        if (running > 0 && std::chrono::steady_clock::now() < deadline)
            return;
        if (running > 0)
            platform::log_line("[WARN] Quitting while " + std::to_string(running) + " worker(s) still run");
        window->deleteLater();
    });
    timer->start(50);
}

} // namespace

core::StartFiles prepare_start(const std::string& settings_path) {
    remove_stale_temporary_files(settings_path);
    remove_stale_staging_folders();
    return core::read_start_files(settings_path);
}

QWidget* open_main_window(MainWindow& window) {
    return open_main_window(window, prepare_start(window.settings().path()));
}

QWidget* open_main_window(MainWindow& window, core::StartFiles files) {
    const std::optional<StartWarning> settings_warning =
        load_settings(window.settings(), std::move(files.settings));
    const bool environments_too_large = files.environments.too_large;
    window.environments() = std::move(files.environments);

    QWidget* root = window.build();
    window.register_env_observer();
    // Shown first: the connection check of the first run of the observer runs in the background.
    root->show();
    try {
        update_fields_from_env(window);
    } catch (const std::exception& e) {
        platform::log_error(std::string("[EXCEPTION] update_fields_from_env: ") + e.what());
    }
    if (settings_warning) {
        window.dialogs().show_warning(settings_warning->title, settings_warning->text);
    }
    if (environments_too_large) {
        window.dialogs().show_warning(
            QStringLiteral("Environments Not Read"),
            QStringLiteral("%1\n\nThe program starts without the saved environments.")
                .arg(QString::fromStdString(window.environments().read_error)));
    }
    return root;
}

bool on_close(MainWindow& window) {
    // A connection check or a listing is no operation of the user's: it is cancelled, unasked.
    const bool running = core::running_operations() > 0;
    if (running) {
        // An operation whose work is done and that only waits to show its box has nothing left to
        // stop: once every running one does, the question closes itself and the quit goes on.
        Dialogs& dialogs = window.dialogs();
        const std::optional<bool> stop = dialogs.ask_yes_no_unless(
            QStringLiteral("Quit"), QStringLiteral("An operation is still running. Stop it and quit?"),
            [&dialogs] { return core::running_operations() <= dialogs.waiting_boxes(); });
        if (stop == false) {
            return false;
        }
    }
    // The background looks at the site end with the window: their children are cancelled, and
    // the window goes only once their workers have seen it, as those of the operations.
    window.cancel_connection_check();
    close_remote_browsers(window);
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
    if (root == nullptr) {
        return true;
    }
    root->hide();
    if (core::running_workers() == 0) {
        root->deleteLater();
        return true;
    }
    if (running) {
        platform::log_line("[INFO] Quitting: the running operations are stopped");
        // The quit first: an upload that starts now clears the cancel request, then looks at the quit.
        core::quit_request() = true;
        window.cancel_flag() = true;
    }
    destroy_when_workers_end(root);
    return true;
}

} // namespace zv::gui
