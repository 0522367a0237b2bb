#pragma once

#include "core/window_port.hpp"

#include <string>
#include <vector>

namespace zv::core {

// Local paths dropped on the window. Once the user agreed to the question that names what goes to
// which site and folder (default No), folders start the multi-folder upload, files the multi-file
// upload, as if chosen with the buttons. A drop that holds both kinds, or anything that is neither
// (gone since, a device), is refused with a box that says why, and nothing starts.
void upload_dropped(WindowPort& window, const std::vector<std::string>& paths);

} // namespace zv::core
