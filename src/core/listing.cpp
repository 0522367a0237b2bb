#include "core/listing.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace zv::core {

namespace {

// Branch glyphs that introduce an entry: the proper "├──" and "└──", then the same UTF-8 bytes
// read as Windows-1252 and re-encoded, which a console with the wrong code page hands on.
constexpr std::string_view BRANCH_PREFIXES[] = {
    "\u251C\u2500\u2500",
    "\u2514\u2500\u2500",
    "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC",
    "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC",
};

// The vertical bar that opens the lines of deeper levels, proper and mis-decoded.
constexpr std::string_view BARS[] = {"\u2502", "\u00E2\u201D\u201A"};

// Notices the CLI prints among its output.
constexpr std::string_view NOTICES[] = {"You appear to have path conversion turned on",
                                        "Please see https://"};

template <std::size_t N>
std::size_t prefix_length(std::string_view text, const std::string_view (&prefixes)[N]) {
    for (const std::string_view prefix : prefixes) {
        if (text.starts_with(prefix))
            return prefix.size();
    }
    return 0;
}

// Calls on_line for every line of text; LF, CR LF and lone CR all end a line.
template <class F> void for_each_line(std::string_view text, F&& on_line) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // The runner hands over LF line ends, so the search for CR is usually skipped.
    const bool has_cr = std::memchr(p, '\r', text.size()) != nullptr;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* line_end = nl ? nl : end;
        if (has_cr) {
            while (const char* cr = static_cast<const char*>(std::memchr(p, '\r', line_end - p))) {
                on_line(std::string_view(p, cr - p));
                p = cr + 1;
            }
        }
        on_line(std::string_view(p, line_end - p));
        p = nl ? nl + 1 : end;
    }
}

bool is_listing_root(const std::string& path) {
    return path.empty() || path == ".";
}

// One attempt of the plain listing; its failures are logged and give no entry.
TreeListing plain_listing_attempt(const Args& args) {
    try {
        const Args command = with_executable("zv", args);
        const platform::RunResult result = platform::run_direct(command);
        if (result.exit_status != 0) {
            platform::log_line("[WARN] Plain listing failed (exit status " +
                               std::to_string(result.exit_status) +
                               "): " + platform::join_command_line(command) + ": " + failure_text(result));
            return {};
        }
        auto text = std::make_shared<const std::string>(result.out);
        TreeListing listing = parse_tree_listing(*text, false);
        listing.text = std::move(text);
        return listing;
    } catch (const std::exception& error) {
        platform::log_line(std::string("[WARN] Plain listing failed: ") + error.what());
    } catch (...) {
        platform::log_line("[WARN] Plain listing failed: unknown error");
    }
    return {};
}

bool has_entries(const TreeListing& listing) {
    return !listing.folders.empty() || !listing.files.empty();
}

} // namespace

TreeListing parse_tree_listing(std::string_view text, [[maybe_unused]] bool at_root) {
    if (text.size() > INT32_MAX)
        throw std::length_error("A listing of 2 GiB or more");
    // The notices, the title line ("Files" at the root, else the folder's name) and the lines of
    // deeper levels all fail the branch-prefix test, so that test and the indentation alone decide
    // which lines are entries, whichever folder was listed.
    TreeListing listing;
    listing.folders.text_ = text.data();
    listing.files.text_ = text.data();
    std::unordered_set<std::string_view> seen;

    // The first-level entry being read: its name so far, whether deeper entries follow it, and
    // whether a line that is no part of the tree still continues its name.
    struct Entry {
        const char* begin;
        const char* end;
        bool has_children;
        bool continues;
    };
    std::optional<Entry> entry;
    const auto finish_entry = [&] {
        if (!entry)
            return;
        const std::string_view name(entry->begin, static_cast<std::size_t>(entry->end - entry->begin));
        if (!name.empty() && seen.insert(name).second) {
            NameList& list = !entry->has_children && is_file(name) ? listing.files : listing.folders;
            list.names_.push_back({static_cast<std::uint32_t>(entry->begin - text.data()),
                                   static_cast<std::uint32_t>(name.size())});
        }
        entry.reset();
    };
    const auto deeper_line = [&] {
        if (entry) {
            entry->has_children = true;
            entry->continues = false;
        }
    };
    // The tree draws the entries below the last entry of a level with blanks in front instead of a
    // bar: indented deeper than the first entry, which always belongs to the listed folder.
    std::optional<std::size_t> entry_indent;
    for_each_line(text, [&](std::string_view line) {
        const std::string_view stripped = platform::left_trim(line);
        // A blank line ends nothing: a name may hold several line breaks in a row.
        if (stripped.empty())
            return;
        if (const std::size_t prefix = prefix_length(stripped, BRANCH_PREFIXES)) {
            const std::size_t indent = line.size() - stripped.size();
            if (!entry_indent)
                entry_indent = indent;
            if (indent > *entry_indent) {
                deeper_line();
                return;
            }
            finish_entry();
            std::string_view name = stripped.substr(prefix);
            if (name.starts_with(' '))
                name.remove_prefix(1);
            entry = Entry{name.data(), name.data() + name.size(), false, true};
            return;
        }
        if (prefix_length(stripped, BARS)) {
            deeper_line();
            return;
        }
        if (prefix_length(stripped, NOTICES)) {
            if (entry)
                entry->continues = false;
            return;
        }
        // The rest of a name that holds a line break: the name runs on, as the text has it.
        if (entry && entry->continues)
            entry->end = line.data() + line.size();
    });
    finish_entry();
    return listing;
}

TreeListing list_remote_folder(const std::string& path, const std::string& api_key) {
    check_not_option_like(path);
    const Args args = with_executable(locate_cli(), tree_list_args(path, api_key));
    platform::log_line("[DEBUG] LIST CMD: " + platform::join_command_line(args));
    auto text = std::make_shared<const std::string>(platform::run_zv(args).out);
    TreeListing listing = parse_tree_listing(*text, path.empty());
    listing.text = std::move(text);
    return listing;
}

TreeListing list_remote_directories(const std::string& path, const HostAndKeyProvider& host_and_key) {
    const std::string listing_path = is_listing_root(path) ? std::string() : path;
    check_not_option_like(listing_path);
    TreeListing listing = plain_listing_attempt(plain_list_args(listing_path));
    if (has_entries(listing))
        return listing;
    try {
        const HostAndKey fields = host_and_key();
        const std::string host = with_scheme(platform::trim(fields.host));
        return plain_listing_attempt(plain_list_args(listing_path, host, fields.api_key));
    } catch (const std::exception& error) {
        platform::log_line(std::string("[WARN] Plain listing: no host and key for the second attempt: ") +
                           error.what());
    } catch (...) {
        platform::log_line("[WARN] Plain listing: no host and key for the second attempt: unknown error");
    }
    return {};
}

} // namespace zv::core
