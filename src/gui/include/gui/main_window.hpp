#pragma once

// The main window and the shared widgets that other subsystems write to.

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zv::gui {

// Applies the theme and builds root with its six cards, creating and binding the form values
// from config(). Does not register the environment observer (see register_env_observer).
QWidget* build_main_window();
// Connects update_fields_from_env to every write of env_var.
void register_env_observer();

QWidget* root();
QComboBox* env_menu();
QPushButton* remove_button();
QLabel* selected_path_label();
QLabel* status_label();
QProgressBar* status_progress();

// Shows the Remove button at the bottom of the Environment card, or hides it.
void set_remove_button_shown(bool shown);

// Replaces the list of values of env_menu, keeping its text.
void set_env_menu_values(const std::vector<std::string>& names);

// What the ring buttons "R0" to "R4" do with their text: create_and_upload_changeversion unless
// replaced (tests observe the level through it). An empty action restores the default.
using RingAction = std::function<void(const QString& level)>;
void set_ring_action(RingAction action);

// The start-up steps after the prerequisite check: loads the settings and the environment table,
// builds the window, registers the observer and runs it once, installs the close handler, shows
// root. Before that, removes what earlier runs left behind: temporary files of the key files and
// staging folders. Tests call it to get the real window without the prerequisite check and event loop.
QWidget* open_main_window();

// The close request. While an upload, a download or a deletion runs, it first asks whether to
// stop it and quit (default No), and false means the window stays. Otherwise it stores the four
// text values into the settings and saves them, and destroys root: at once when nothing runs, else
// once the operations have stopped (their children cancelled, tree and all, their staging folders
// removed), the window hidden meanwhile.
bool on_close();

} // namespace zv::gui
