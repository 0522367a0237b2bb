#pragma once

// Readers of the CLI's folder listings: the tree listing of the remote browser and the plain
// listing of the deletion fallback. Both keep every name as the CLI wrote it, less the tree's
// drawing and any control character, so that later commands address the same entry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::core {

struct TreeListing;

// The names of one listing. A name is a view into the text it was read from, where it stands there
// as written; only a name that had control characters taken out is kept in a buffer of the list's
// own. So a folder of millions of entries costs little more than its listing's text.
class NameList {
  public:
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const NameList* list, std::size_t index) : list_(list), index_(index) {}

        std::string_view operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }

      private:
        const NameList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using value_type = std::string_view;
    using iterator = const_iterator;
    using size_type = std::size_t;

    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const Name& name = names_[i];
        return {((name.length & CLEANED) ? cleaned_.data() : text_) + name.offset, name.length & ~CLEANED};
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    friend TreeListing parse_tree_listing(std::string_view text, bool at_root);

    struct Name {
        std::uint32_t offset; // in the text, or in cleaned_ when length has CLEANED set
        std::uint32_t length;
    };
    static constexpr std::uint32_t CLEANED = 0x80000000u;

    // The texts of listings are kept below 2 GiB, so offsets and lengths fit.
    void add_view(std::size_t offset, std::size_t length);
    void add_cleaned(std::string_view name);
    // Keeps the first of equal names, in order; slots is a zeroed table of table_size entries.
    void remove_duplicates(std::uint32_t* slots, std::size_t table_size);

    const char* text_ = nullptr;
    std::string cleaned_;
    std::vector<Name> names_;
};

struct TreeListing {
    NameList folders;
    NameList files;
    // The text the names view, when the listing holds it itself (list_remote_folder).
    std::shared_ptr<const std::string> text;
};

// The first-level entries of one tree listing (the output of "files --list -f"), de-duplicated,
// split by the is-file rule, in output order. Lines that do not begin with a branch glyph, after
// indentation, are not entries. The names view text, which must outlive the listing. Never fails
// for a text below 2 GiB.
TreeListing parse_tree_listing(std::string_view text, bool at_root);
// A temporary text would be gone before its names are read.
TreeListing parse_tree_listing(std::string&& text, bool at_root) = delete;

// The name a listing line stands for: the tree's drawing in front of it (white space and the
// branch and bar glyphs, also as mis-decoded Windows-1252 text) and every control character
// (C0, DEL, C1) removed, then white space trimmed at both ends. Every other character stays.
std::string reduce_to_entry_name(std::string_view text);

// The plain listing's reading of its output: every line reduced as above, empty results dropped,
// duplicates kept.
std::vector<std::string> plain_listing_lines(std::string_view text);

// The tree listing of one remote folder ("" for the root) by the CLI that locate_cli finds, against
// the current environment. Throws std::runtime_error, before any child starts, for a path that the
// CLI would read as an option, and what the runner or locate_cli throws when the CLI cannot be
// started.
TreeListing list_remote_folder(const std::string& path, const std::string& api_key);

struct HostAndKey {
    std::string host;    // the host field as typed
    std::string api_key; // the key field as typed
};

// Supplies the host and key fields; asked only when the second attempt is needed.
using HostAndKeyProvider = std::function<HostAndKey()>;

// The entries of a remote folder by the plain listing ("." or "" for the root): "zv files --list"
// against the current environment, and when that yields nothing, once more with --host and
// --apiKey. Every failure of the CLI yields an empty list, and nothing is logged or shown. A path
// that the CLI would read as an option is refused before any child starts: throws
// std::runtime_error with a message naming it.
std::vector<std::string> list_remote_directories(const std::string& path,
                                                 const HostAndKeyProvider& host_and_key);

} // namespace zv::core
