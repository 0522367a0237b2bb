#pragma once

// What an operation takes once, when it starts, and keeps to its end: the form as it stood and the
// site that ~/.zvc made current. Every child of the operation starts from it, so that an edit of
// the form, or another environment made current, applies to the next operation only.

#include "core/environment_file.hpp"
#include "core/window_port.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace zv::core {

enum class OperationKind { upload, download, deletion, trigger_file };

class OperationHold;

struct OperationStart {
    OperationKind kind = OperationKind::upload;
    FormSnapshot form;
    CurrentEnvironment environment; // as ~/.zvc had it
    std::string site_name;          // the site's host without scheme, as boxes name it
    // The window keeps its environment while any copy of the start lives.
    std::shared_ptr<const OperationHold> hold;
};

// Takes the form and ~/.zvc once and makes the window keep its environment until the last copy of
// the start goes. Called on the window's thread as the operation starts, so that nothing can change
// the site between the click and the hold.
OperationStart take_start(WindowPort& window, OperationKind kind);

// Why the window keeps its environment, e.g. "An upload to demo.zorvane.test is running. Wait for
// it or cancel it to change the environment."
std::string running_text(OperationKind kind, const std::string& site_name);

// The site name of an environment's host or name: without scheme and trailing "/".
std::string site_name_of(const CurrentEnvironment& environment);

// Thrown before a child of an operation whose site is no longer the one ~/.zvc makes current.
class SiteChanged : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What changed between the start and now, and that nothing was sent to the other site.
std::string site_change_text(const OperationStart& start, const CurrentEnvironment& now);

// Reads ~/.zvc again; throws SiteChanged when its current environment, or the host or key stored
// for it, is no longer what the operation started with.
void require_same_site(const OperationStart& start);

// The remote path of the form as a box names the target: trimmed, "/" when empty.
std::string shown_remote_path(const OperationStart& start);

} // namespace zv::core
