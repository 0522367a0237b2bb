/*
 * Captures what an operation works on at the moment it begins and later checks that this still
 * holds. take_start copies the form, the current environment and the site name into one
 * OperationStart and ties a hold on the window to it through a shared pointer. require_same_site
 * compares a fresh reading of the current environment with that copy, so it belongs directly
 * before anything is sent. A difference leaves it as a SiteChanged exception that carries the text
 * for the user.
 */
#include "core/operation_start.hpp"

#include "core/names.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <exception>
#include <utility>

namespace zv::core {

// Ends the window's hold when the last copy of the start goes, wherever that is.
class OperationHold {
  public:
    // The window is kept by reference and must outlive every copy of the start. If begin_operation
    // throws, the destructor does not run, so no end is reported for a hold that never began.
    OperationHold(WindowPort& window, std::string reason) : window_(window), reason_(std::move(reason)) {
        window_.begin_operation(reason_);
    }
    ~OperationHold() {
        // An exception that left a destructor would end the program, so a failure here is only
        // logged.
        try {
            window_.end_operation(reason_);
        } catch (const std::exception& e) {
            platform::log_error("[EXCEPTION] The environment stays held: " + std::string(e.what()));
        }
    }
    // A copy would end the same hold twice; copies of the start share one hold through the pointer
    // instead.
    OperationHold(const OperationHold&) = delete;
    OperationHold& operator=(const OperationHold&) = delete;

  private:
    WindowPort& window_;
    std::string reason_;
};

std::string site_name_of(const CurrentEnvironment& environment) {
    return entry_host_for_name(
        platform::trim(environment.host.empty() ? environment.name : environment.host));
}

OperationStart take_start(WindowPort& window, OperationKind kind) {
    OperationStart start;
    start.kind = kind;
    start.form = window.form_snapshot();
    // The whole environment is kept, not just its name, so that a host or key changed under the
    // same name is noticed later.
    start.environment = current_environment();
    // The CLI takes the site from ~/.zvc; without a current environment there, the form names it.
    start.site_name = start.environment.name.empty() ? entry_host_for_name(platform::trim(start.form.host))
                                                     : site_name_of(start.environment);
    if (start.site_name.empty()) {
        start.site_name = "(no site)";
    }
    // The hold comes last because its text needs the site name; a throw in an earlier step leaves
    // the window free.
    start.hold = std::make_shared<const OperationHold>(window, running_text(kind, start.site_name));
    return start;
}

std::string running_text(OperationKind kind, const std::string& site_name) {
    switch (kind) {
    case OperationKind::upload:
        return "An upload to " + site_name +
               " is running. Wait for it or cancel it to change the environment.";
    case OperationKind::download:
        return "A download from " + site_name + " is running. Wait for it to change the environment.";
    case OperationKind::deletion:
        return "A deletion on " + site_name + " is running. Wait for it to change the environment.";
    case OperationKind::trigger_file:
        return "A trigger file for " + site_name + " is being sent. Wait for it to change the environment.";
    }
    // Reached only for a value outside the kinds listed above.
    return {};
}

std::string site_change_text(const OperationStart& start, const CurrentEnvironment& now) {
    // A read error is told first, since the name from a failed reading says nothing about what is
    // current.
    if (!now.read_error.empty()) {
        return "~/.zvc can no longer be read (" + now.read_error +
               "), so the site is not known: nothing more was sent.";
    }
    if (now.name != start.environment.name) {
        if (now.name.empty()) {
            return "Another program changed ~/.zvc: no environment is current any more. Nothing more was "
                   "sent.";
        }
        const std::string other = display_name(site_name_of(now));
        return "Another program (another window or the CLI) made " + other +
               " the current environment in ~/.zvc. Nothing was sent to " + other + ".";
    }
    // The names are equal here, so the difference lies in another field of the environment.
    return "Another program changed the host or the API key stored for " + display_name(start.site_name) +
           " in ~/.zvc. Nothing more was sent.";
}

void require_same_site(const OperationStart& start) {
    const CurrentEnvironment now = current_environment();
    if (now != start.environment) {
        platform::log_line("[WARN] The current environment changed: the operation on " + start.site_name +
                           " stops");
        throw SiteChanged(site_change_text(start, now));
    }
}

std::string shown_remote_path(const OperationStart& start) {
    const std::string path = platform::trim(start.form.remote_path);
    return path.empty() ? std::string("/") : display_name(path);
}

} // namespace zv::core
