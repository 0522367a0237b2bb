/*
 * Wraps the two changes to the environment file for use from a window: an exception becomes an
 * error box and a plain return value, so callers need no handler for std::exception.
 */
#include "core/environment_edits.hpp"

#include "core/environment_file.hpp"
#include "core/names.hpp"
#include "core/operation.hpp"
#include "platform/text.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

namespace zv::core {

// Returns the name under which the environment was stored, or nullopt once the error box has been
// shown.
std::optional<std::string> save_environment(WindowPort& window, const std::string& host,
                                            const std::string& user, const std::string& api_key) {
    try {
        return upsert_environment(host, user, api_key);
    } catch (const std::exception& e) {
        report_error(window, "ZVC Error", std::string("Failed to update .zvc config:\n") + e.what());
        return std::nullopt;
    }
}

bool remove_environment_when_confirmed(WindowPort& window, const std::string& name) {
    try {
        std::error_code ignored;
        // An empty name, a missing file or a failed existence check ends the call before the user
        // is asked anything.
        if (name.empty() || !std::filesystem::exists(platform::utf8_path(zvc_path()), ignored)) {
            return false;
        }
        if (!window.ask_yes_no("Confirm Removal", "Are you sure you want to remove the environment:\n\n" +
                                                      display_name(name) + "?")) {
            return false;
        }
        // Reached only after a yes; true is returned once this call has come back without
        // throwing.
        remove_environment(name);
        return true;
    } catch (const std::exception& e) {
        report_error(window, "Error", std::string("Failed to remove environment:\n\n") + e.what());
        return false;
    }
}

} // namespace zv::core
