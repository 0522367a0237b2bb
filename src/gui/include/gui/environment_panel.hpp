#pragma once

// The behaviour of the Environment card. UI thread only.

namespace zv::gui {

class MainWindow;

// The observer of env_var: fills the form from the selected environment, makes it current for
// the CLI and checks the connection in the background, showing the result once it comes.
void update_fields_from_env(MainWindow& window);
// The Save button: writes the form into ~/.zvc and selects the environment written, which runs
// the observer.
void update_zvc_file(MainWindow& window);
// The Remove button.
void remove_current_environment(MainWindow& window);

} // namespace zv::gui
