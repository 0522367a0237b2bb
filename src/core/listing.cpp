#include "core/listing.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#if !defined(__GNUC__) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace zv::core {

namespace {

// Branch glyphs that introduce an entry of the listed folder, in the order they are tried: the
// proper "├──" and "└──", then the same UTF-8 bytes read as Windows-1252 and re-encoded, which a
// console with the wrong code page hands on.
constexpr std::string_view BRANCH_PREFIXES[] = {
    "\u251C\u2500\u2500",
    "\u2514\u2500\u2500",
    "\u00E2\u201D\u0153\u00E2\u201D\u20AC\u00E2\u201D\u20AC",
    "\u00E2\u201D\u201D\u00E2\u201D\u20AC\u00E2\u201D\u20AC",
};

// The glyphs a tree is drawn with, in front of a name: "─", "│", "├" and "└", and each of
// them mis-decoded: its three UTF-8 bytes read as Windows-1252 and re-encoded, so that "â”"
// comes first and the last byte's character follows.
constexpr std::string_view GLYPHS[] = {"\u2500", "\u2502", "\u251C", "\u2514"};
constexpr std::string_view MIS_DECODED_LEAD = "\u00E2\u201D";
constexpr std::string_view MIS_DECODED_TAILS[] = {"\u20AC", "\u201A", "\u0153", "\u201D"};

// Length in bytes of the drawing glyph at the start of text, 0 when there is none.
std::size_t glyph_length(std::string_view text) {
    for (const std::string_view glyph : GLYPHS) {
        if (text.starts_with(glyph))
            return glyph.size();
    }
    if (text.starts_with(MIS_DECODED_LEAD)) {
        const std::string_view tail = text.substr(MIS_DECODED_LEAD.size());
        for (const std::string_view last : MIS_DECODED_TAILS) {
            if (tail.starts_with(last))
                return MIS_DECODED_LEAD.size() + last.size();
        }
    }
    return 0;
}

// Length in bytes of the control character (C0, DEL or C1) at the start of text, 0 when there is
// none.
std::size_t control_length(std::string_view text) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) < 0xA0 &&
        static_cast<unsigned char>(text[1]) >= 0x80)
        return 2;
    return 0;
}

// text, which holds no control character, without its trailing white space.
std::string_view right_trim(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80)
        return text;
    // A character outside ASCII at the end: UTF-8 is read forwards to find where the last one that
    // is not white space ends.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = platform::white_space_length(text.substr(i))) {
            i += n;
            continue;
        }
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        end = i;
    }
    return text.substr(0, end);
}

// The entry name of text, as reduce_to_entry_name states. Returns a view into text, or into
// scratch when control characters had to be taken out of the middle; scratch is empty otherwise.
std::string_view entry_name(std::string_view text, std::string& scratch) {
    scratch.clear();
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        // Most names begin with a blank and a printable ASCII character.
        if (c > ' ' && c < 0x7F)
            break;
        std::size_t n = c == ' ' ? 1 : platform::white_space_length(text);
        if (n == 0)
            n = glyph_length(text);
        if (n == 0)
            n = control_length(text);
        if (n == 0)
            break;
        text.remove_prefix(n);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_length(text.substr(i)) == 0)
            continue;
        scratch.assign(text.substr(0, i));
        while (i < text.size()) {
            const std::size_t n = control_length(text.substr(i));
            if (n == 0)
                scratch.push_back(text[i++]);
            else
                i += n;
        }
        text = scratch;
        break;
    }
    return right_trim(text);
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

std::vector<std::string> plain_listing_attempt(const Args& args) {
    try {
        const platform::RunResult result = platform::run_direct(with_executable("zv", args));
        if (result.exit_status != 0)
            return {};
        return plain_listing_lines(result.out);
    } catch (...) {
        return {};
    }
}

} // namespace

void NameList::add_view(std::size_t offset, std::size_t length) {
    names_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)});
}

void NameList::add_cleaned(std::string_view name) {
    names_.push_back(
        {static_cast<std::uint32_t>(cleaned_.size()), static_cast<std::uint32_t>(name.size()) | CLEANED});
    cleaned_.append(name);
}

// One table, at most three quarters full, where linear probing stays within a cache line or two.
// A slot holds a name's position + 1 in its low bits and the high bits of the name's hash above
// them, so names are compared only when those match; four bytes a slot keep the table of a large
// folder small. In a folder of millions of entries nearly every lookup misses the cache, so the
// slot of a name a few places ahead is fetched while the current one is looked up.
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

std::string reduce_to_entry_name(std::string_view text) {
    std::string scratch;
    return std::string(entry_name(text, scratch));
}

TreeListing parse_tree_listing(std::string_view text, [[maybe_unused]] bool at_root) {
    if (text.size() > INT32_MAX)
        throw std::length_error("A listing of 2 GiB or more");
    // The notices the CLI prints, the title line "Files" of the root and the lines of deeper
    // levels that begin with a vertical bar in either encoding all fail the branch-prefix test
    // below, so that test and the indentation alone decide which lines are entries, whichever
    // folder was listed.
    TreeListing listing;
    // Every entry takes a line of at least a prefix and one more byte, so this bound holds for any
    // text. The room is only address space until it is written, and growing within it never copies.
    const std::size_t most_entries = text.size() / (BRANCH_PREFIXES[0].size() + 1) + 1;
    for (NameList* list : {&listing.folders, &listing.files}) {
        list->text_ = text.data();
        list->names_.reserve(most_entries);
    }
    std::string scratch;
    // The tree draws the entries below the last entry of a level with blanks in front instead of a
    // bar: indented deeper than the first entry, which always belongs to the listed folder.
    std::optional<std::size_t> entry_indent;
    for_each_line(text, [&](std::string_view line) {
        const std::string_view stripped = platform::left_trim(line);
        // Every branch prefix begins with one of these two bytes.
        if (stripped.empty() || (stripped[0] != '\xE2' && stripped[0] != '\xC3'))
            return;
        for (const std::string_view prefix : BRANCH_PREFIXES) {
            if (stripped.starts_with(prefix)) {
                const std::size_t indent = line.size() - stripped.size();
                if (!entry_indent)
                    entry_indent = indent;
                else if (indent > *entry_indent)
                    return;
                const std::string_view name = entry_name(stripped.substr(prefix.size()), scratch);
                if (name.empty())
                    return;
                NameList& list = is_file(name) ? listing.files : listing.folders;
                if (scratch.empty())
                    list.add_view(static_cast<std::size_t>(name.data() - text.data()), name.size());
                else
                    list.add_cleaned(name);
                return;
            }
        }
    });
    // Equal names fall into the same list, so each list keeps its first occurrences in order. One
    // table serves both lists in turn.
    std::size_t table_size = 16;
    while (table_size * 3 < std::max(listing.folders.size(), listing.files.size()) * 4)
        table_size *= 2;
    const Slots slots = zeroed_slots(table_size);
    listing.folders.remove_duplicates(slots.get(), table_size);
    std::fill_n(slots.get(), table_size, 0);
    listing.files.remove_duplicates(slots.get(), table_size);
    return listing;
}

std::vector<std::string> plain_listing_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string scratch;
    for_each_line(text, [&](std::string_view line) {
        const std::string_view name = entry_name(line, scratch);
        if (!name.empty())
            lines.emplace_back(name);
    });
    return lines;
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

std::vector<std::string> list_remote_directories(const std::string& path,
                                                 const HostAndKeyProvider& host_and_key) {
    const std::string listing_path = is_listing_root(path) ? std::string() : path;
    check_not_option_like(listing_path);
    std::vector<std::string> entries = plain_listing_attempt(plain_list_args(listing_path));
    if (!entries.empty())
        return entries;
    try {
        const HostAndKey fields = host_and_key();
        const std::string host = with_scheme(platform::trim(fields.host));
        return plain_listing_attempt(plain_list_args(listing_path, host, fields.api_key));
    } catch (...) {
        return {};
    }
}

} // namespace zv::core
