#pragma once

// The window's changes to ~/.zvc: saving the form's environment and removing one.

#include "core/window_port.hpp"

#include <optional>
#include <string>

namespace zv::core {

// Adds or updates the environment of the trimmed host, user and key and makes it current; its
// name, or nothing after the "ZVC Error" box that says why the file was left as it was.
std::optional<std::string> save_environment(WindowPort& window, const std::string& host,
                                            const std::string& user, const std::string& api_key);

// Removes the environment once the user confirmed it; true when it is gone. Nothing is asked without
// a name or without ~/.zvc; a failed removal shows the "Error" box.
bool remove_environment_when_confirmed(WindowPort& window, const std::string& name);

} // namespace zv::core
