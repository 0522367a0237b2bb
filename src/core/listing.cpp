#include "core/listing.hpp"

#include "core/cli_args.hpp"
#include "core/operation.hpp"
#include "core/remote_paths.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <cstdint>
#include <cstring>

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

bool is_printable_ascii(char c) {
    return c >= 0x20 && c <= 0x7E;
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

// Order-preserving de-duplication of the entries, which live in the two lists. A slot holds the
// entry's hash in its high half and a reference in its low half (index + 1, high bit for the
// files list), so probing and growing compare strings only when the hashes match.
class EntrySet {
  public:
    explicit EntrySet(TreeListing& listing) : listing_(listing), slots_(1024, 0) {}

    void add(std::string name) {
        if (count_ * 2 >= slots_.size())
            grow();
        const std::uint64_t full_hash = std::hash<std::string>{}(name);
        const std::uint64_t hash = full_hash & HASH_MASK;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                const bool file = is_file(name);
                auto& list = file ? listing_.files : listing_.folders;
                list.push_back(std::move(name));
                slots_[i] = hash << 32 | list.size() | (file ? FILE_BIT : 0);
                ++count_;
                return;
            }
            if ((slot >> 32) == hash && entry(static_cast<std::uint32_t>(slot)) == name)
                return;
        }
    }

  private:
    static constexpr std::uint64_t HASH_MASK = 0xFFFFFFFFu;
    static constexpr std::uint32_t FILE_BIT = 0x80000000u;

    const std::string& entry(std::uint32_t ref) const {
        const auto& list = (ref & FILE_BIT) ? listing_.files : listing_.folders;
        return list[(ref & ~FILE_BIT) - 1];
    }

    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0)
                continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    TreeListing& listing_;
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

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

std::string reduce_to_entry_name(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (const char c : text) {
        if (is_printable_ascii(c))
            name.push_back(c);
    }
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, first);
    return name;
}

TreeListing parse_tree_listing(std::string_view text, [[maybe_unused]] bool at_root) {
    // The notices the CLI prints, the title line "Files" of the root and the lines of deeper
    // levels, which begin with a vertical bar in either encoding, all fail the branch-prefix test
    // below, so that test alone decides which lines are entries, whichever folder was listed.
    TreeListing listing;
    EntrySet entries(listing);
    for_each_line(text, [&](std::string_view line) {
        const std::string_view stripped = platform::left_trim(line);
        // Every branch prefix begins with one of these two bytes.
        if (stripped.empty() || (stripped[0] != '\xE2' && stripped[0] != '\xC3'))
            return;
        for (const std::string_view prefix : BRANCH_PREFIXES) {
            if (stripped.substr(0, prefix.size()) == prefix) {
                std::string name = reduce_to_entry_name(stripped.substr(prefix.size()));
                if (!name.empty())
                    entries.add(std::move(name));
                return;
            }
        }
    });
    return listing;
}

std::vector<std::string> plain_listing_lines(std::string_view text) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) {
        std::string name = reduce_to_entry_name(line);
        if (!name.empty())
            lines.push_back(std::move(name));
    });
    return lines;
}

TreeListing list_remote_folder(const std::string& path, const std::string& api_key) {
    const Args args = with_executable(locate_cli(), tree_list_args(path, api_key));
    platform::log_line("[DEBUG] LIST CMD: " + platform::join_command_line(args));
    return parse_tree_listing(platform::run_zv(args).out, path.empty());
}

std::vector<std::string> list_remote_directories(const std::string& path,
                                                 const HostAndKeyProvider& host_and_key) {
    const std::string listing_path = is_listing_root(path) ? std::string() : path;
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
