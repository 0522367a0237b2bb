#pragma once

// Readers of the CLI's folder listings: the tree listing of the remote browser and the plain
// listing of the deletion fallback. Both bring every name to its entry form: printable ASCII
// only, no blank at either end.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::core {

struct TreeListing {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

// The first-level entries of one tree listing (the output of "files --list -f"), de-duplicated,
// split by the is-file rule, in output order. Lines that do not begin with a branch glyph, after
// indentation, are not entries. Never fails.
TreeListing parse_tree_listing(std::string_view text, bool at_root);

// Every character outside U+0020..U+007E removed, then blanks trimmed at both ends.
std::string reduce_to_entry_name(std::string_view text);

// The plain listing's reading of its output: every line reduced as above, empty results dropped,
// duplicates kept.
std::vector<std::string> plain_listing_lines(std::string_view text);

// The tree listing of one remote folder ("" for the root) by the CLI that locate_cli finds, against
// the current environment. Throws what the runner throws when the CLI cannot be started.
TreeListing list_remote_folder(const std::string& path, const std::string& api_key);

struct HostAndKey {
    std::string host;    // the host field as typed
    std::string api_key; // the key field as typed
};

// Supplies the host and key fields; asked only when the second attempt is needed.
using HostAndKeyProvider = std::function<HostAndKey()>;

// The entries of a remote folder by the plain listing ("." or "" for the root): "zv files --list"
// against the current environment, and when that yields nothing, once more with --host and
// --apiKey. Every failure yields an empty list; nothing is logged or shown.
std::vector<std::string> list_remote_directories(const std::string& path,
                                                 const HostAndKeyProvider& host_and_key);

} // namespace zv::core
