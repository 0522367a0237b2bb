#include "core/listing.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "core/workers.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#if !defined(__GNUC__) && !defined(__clang__)
#include <xmmintrin.h>
#endif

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

// Asks the processor to start loading address, which is read a little later.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#endif
}

// The slots of an open-addressing table, zero for empty. Fresh memory from the system is zero
// already, which calloc knows, so the table's pages are touched only as slots are filled.
struct FreeSlots {
    void operator()(std::uint32_t* slots) const { std::free(slots); }
};
using Slots = std::unique_ptr<std::uint32_t[], FreeSlots>;

Slots zeroed_slots(std::size_t count) {
    auto* slots = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
    if (slots == nullptr)
        throw std::bad_alloc();
    return Slots(slots);
}

std::uint32_t name_hash(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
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

// One table, at most three quarters full, where linear probing stays within a cache line or two.
// A slot holds a name's position + 1 in its low bits and the high bits of the name's hash above
// them, so names are compared only when those match; four bytes a slot keep the table of a large
// folder small. In a folder of millions of entries nearly every lookup misses the cache, so the
// slot of a name a few places ahead is fetched while the current one is looked up. (A
// std::unordered_set of the names, a node each, takes fifteen times as long on such a folder.)
void NameList::remove_duplicates(std::uint32_t* slots, std::size_t table_size) {
    const std::size_t count = size();
    const std::size_t mask = table_size - 1;
    const auto position_bits = static_cast<unsigned>(std::bit_width(count));
    const std::uint64_t position_mask = (std::uint64_t{1} << position_bits) - 1;
    constexpr std::size_t AHEAD = 16;
    std::array<std::uint32_t, AHEAD> hashes{};
    for (std::size_t i = 0; i < std::min(AHEAD, count); ++i) {
        hashes[i] = name_hash((*this)[i]);
        prefetch(&slots[hashes[i] & mask]);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t hash = hashes[i % AHEAD];
        if (i + AHEAD < count) {
            hashes[i % AHEAD] = name_hash((*this)[i + AHEAD]);
            prefetch(&slots[hashes[i % AHEAD] & mask]);
        }
        const std::string_view name = (*this)[i];
        for (std::size_t j = hash & mask;; j = (j + 1) & mask) {
            const std::uint32_t slot = slots[j];
            if (slot == 0) {
                // A name kept moves to its final place at once, and the slot addresses it there:
                // places before kept are not written again.
                names_[kept] = names_[i];
                slots[j] = static_cast<std::uint32_t>((hash & ~position_mask) | ++kept);
                break;
            }
            if (((slot ^ hash) & ~position_mask) == 0 && (*this)[(slot & position_mask) - 1] == name)
                break;
        }
    }
    names_.resize(kept);
}

TreeListing parse_tree_listing(std::string_view text, [[maybe_unused]] bool at_root) {
    if (text.size() > INT32_MAX)
        throw std::length_error("A listing of 2 GiB or more");
    // The notices, the title line ("Files" at the root, else the folder's name) and the lines of
    // deeper levels all fail the branch-prefix test, so that test and the indentation alone decide
    // which lines are entries, whichever folder was listed.
    TreeListing listing;
    // Every entry takes a line of at least a prefix and one more byte, so this bound holds for any
    // text. The room is only address space until it is written, and growing within it never copies.
    const std::size_t most_entries = text.size() / (BRANCH_PREFIXES[0].size() + 1) + 1;
    for (NameList* list : {&listing.folders, &listing.files}) {
        list->text_ = text.data();
        list->names_.reserve(most_entries);
    }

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
        if (!name.empty()) {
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
    // One table serves both lists in turn.
    std::size_t table_size = 16;
    while (table_size * 3 < std::max(listing.folders.size(), listing.files.size()) * 4)
        table_size *= 2;
    const Slots slots = zeroed_slots(table_size);
    listing.folders.remove_duplicates(slots.get(), table_size);
    std::fill_n(slots.get(), table_size, 0);
    listing.files.remove_duplicates(slots.get(), table_size);
    return listing;
}

std::optional<TreeListing> list_remote_folder(const std::string& path, const std::string& api_key,
                                              const std::atomic<bool>& cancel) {
    check_not_option_like(path);
    const Args args = with_executable(locate_cli(), tree_list_args(path, api_key));
    platform::log_line("[DEBUG] LIST CMD: " + platform::join_command_line(args));
    const std::unique_ptr<platform::ChildHandle> child = platform::popen_zv(args);
    std::optional<platform::RunResult> result = platform::collect_unless_cancelled(
        *child, cancel, std::chrono::milliseconds(50),
        {"[DEBUG] Listing dropped: its child is cancelled", "[DEBUG] Cancel exception: "});
    if (!result)
        return std::nullopt;
    auto text = std::make_shared<const std::string>(std::move(result->out));
    TreeListing listing = parse_tree_listing(*text, path.empty());
    // A failed CLI writes no tree, and an empty folder must not stand for it; entries that a
    // failing CLI still listed are shown.
    if (result->exit_status != 0 && !has_entries(listing)) {
        throw std::runtime_error(
            "The CLI exited with status " + std::to_string(result->exit_status) + ": " +
            (result->err.empty() ? (text->empty() ? "(no output)" : *text) : result->err));
    }
    listing.text = std::move(text);
    return listing;
}

void start_folder_listing(const std::string& path, const std::string& api_key,
                          std::shared_ptr<const std::atomic<bool>> cancel, ListingDelivery deliver) {
    start_worker(
        "listing",
        [path, api_key, cancel = std::move(cancel), deliver = std::move(deliver)] {
            std::optional<TreeListing> listing;
            try {
                listing = list_remote_folder(path, api_key, *cancel);
                if (!listing)
                    return;
            } catch (const std::exception& error) {
                platform::log_line(std::string("[ERROR] Listing failed: ") + error.what());
            } catch (...) {
                platform::log_line("[ERROR] Listing failed: unknown error");
            }
            deliver(std::move(listing));
        },
        WorkerKind::background);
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
