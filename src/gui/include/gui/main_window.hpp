#pragma once

// The main window: one object that owns its widgets, its form values, the flags of the running
// operations, the settings, the environment table, the dialogs and the port through which the
// operations reach it. It outlives its root widget: workers may still use it after the window closed.

#include "core/environment_file.hpp"
#include "core/settings_file.hpp"
#include "gui/dialogs.hpp"
#include "gui/form_values.hpp"
#include "gui/status_indicator.hpp"
#include "gui/window_port.hpp"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zv::gui {

// What the ring buttons "R0" to "R4" do with their text: create_and_upload_changeversion unless
// replaced (tests observe the level through it).
using RingAction = std::function<void(const QString& level)>;

class MainWindow {
  public:
    MainWindow();
    // Destroys root when it still exists.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Applies the theme and builds root with its six cards, creating and binding the form values
    // from the settings and the environment table. Does not register the environment observer.
    QWidget* build();
    // Connects update_fields_from_env to every write of env_var.
    void register_env_observer();

    // The widgets that others write to; null while there is no root.
    QWidget* root() const;
    QComboBox* env_menu() const;
    QPushButton* remove_button() const;
    QLabel* selected_path_label() const;
    QLabel* status_label() const;
    QProgressBar* status_progress() const;

    // The Environment card, which shows the wait cursor while a connection check runs.
    QWidget* env_card() const;

    // Shows the Remove button at the bottom of the Environment card, or hides it; it stays hidden
    // while no environment is selected.
    void set_remove_button_shown(bool shown);
    // The trigger files' buttons, disabled while one is sent; the focus on one of them comes back
    // to it with them.
    void set_trigger_buttons_enabled(bool enabled);

    // An operation that keeps the site it started on: while any holds the environment, the
    // environment box, Save and Remove are disabled, their tooltip says why (the reason of the
    // latest), and so does the information line as the hold begins. UI thread only.
    void hold_environment(const QString& reason);
    // The end of one hold begun with reason; with the last, the three controls come back.
    void release_environment(const QString& reason);
    bool environment_held() const { return !holds_.isEmpty(); }

    // The connection check that runs, if any, by its cancel request. UI thread only. A new check
    // cancels the one before it; only the result of the running one is shown.
    std::shared_ptr<std::atomic<bool>> begin_connection_check();
    // True when check is the running one, which it then no longer is.
    bool end_connection_check(const std::shared_ptr<std::atomic<bool>>& check);
    // Cancels the running check, whose result is then dropped.
    void cancel_connection_check();
    bool connection_check_running() const { return connection_check_ != nullptr; }
    // Replaces the list of values of env_menu, keeping its text.
    void set_env_menu_values(const std::vector<std::string>& names);

    // An empty action restores the default.
    void set_ring_action(RingAction action);
    const RingAction& ring_action() const { return ring_action_; }

    // The form values. UI thread only (workers read them through the port); they throw
    // std::logic_error while there is no root.
    TextVar& api_key_var();
    TextVar& host_var();
    TextVar& user_var();
    TextVar& remote_path_var();
    TextVar& env_var();
    BoolVar& overwrite_var();
    BoolVar& split_upload_var();
    BoolVar& delete_temp_var();

    // Set while an upload or download runs; read only by the status animation.
    std::atomic<bool>& uploading_flag() { return uploading_; }
    // Set by the Cancel button; cleared when an upload starts; polled only by uploads.
    std::atomic<bool>& cancel_flag() { return cancel_; }
    // The settings, in uploader_config.json of the working directory, as loaded at start-up.
    core::Settings& settings() { return settings_; }
    // The environment table and its names in file order. UI thread only.
    core::EnvironmentTable& environments() { return environments_; }

    Dialogs& dialogs() { return dialogs_; }
    StatusIndicator& status() { return status_; }
    core::WindowPort& port() { return *port_; }

    // The widgets kept after the build.
    struct Widgets {
        QPointer<QWidget> root;
        QPointer<QWidget> env_card;
        QPointer<QWidget> remove_row;
        QPointer<QComboBox> env_menu;
        QPointer<QPushButton> remove_button;
        QPointer<QPushButton> save_button;
        QPointer<QLabel> selected_path_label;
        QPointer<QLabel> status_label;
        QPointer<QProgressBar> status_progress;
        std::vector<QPointer<QPushButton>> trigger_buttons;
    };

  private:
    std::atomic<bool> uploading_{false};
    std::atomic<bool> cancel_{false};
    core::Settings settings_;
    core::EnvironmentTable environments_;
    Dialogs dialogs_;
    StatusIndicator status_;
    std::unique_ptr<core::WindowPort> port_;
    RingAction ring_action_;
    std::shared_ptr<std::atomic<bool>> connection_check_;
    Widgets widgets_;
    FormValues values_;
    QStringList holds_;              // the reasons of the running holds, oldest first
    QPointer<QWidget> focus_return_; // the trigger button that had the focus as the buttons went

    void show_environment_hold();
};

} // namespace zv::gui
