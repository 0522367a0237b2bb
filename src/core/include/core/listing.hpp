#pragma once

// Readers of the CLI's folder listings: the tree listing of the remote browser and the plain
// listing of the deletion fallback. Both draw the folder as a tree; an entry's name is kept
// exactly as the CLI wrote it, so that later commands address that entry and no other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::core {

struct TreeListing;

// The names of one listing, each a view into the text it was read from, where it stands as
// written. So a folder of millions of entries costs little more than its listing's text.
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
    std::string_view operator[](std::size_t i) const { return {text_ + names_[i].offset, names_[i].length}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    friend TreeListing parse_tree_listing(std::string_view text, bool at_root);

    // The texts of listings are kept below 2 GiB, so offsets and lengths fit.
    struct Name {
        std::uint32_t offset;
        std::uint32_t length;
    };

    // Keeps the first of equal names, in order; slots is a zeroed table of table_size entries.
    void remove_duplicates(std::uint32_t* slots, std::size_t table_size);

    const char* text_ = nullptr;
    std::vector<Name> names_;
};

struct TreeListing {
    NameList folders;
    NameList files;
    // The text the names view, when the listing holds it itself (a listing of the CLI's).
    std::shared_ptr<const std::string> text;
};

// The first-level entries of one tree listing (the output of "files --list -f", or of
// "files --list", which draws folders only), in output order, each name once. An entry is a line
// that begins with a branch glyph ("├──" or "└──", also mis-decoded as Windows-1252) after its
// indentation, at the first entry's indentation or less; its name is the rest of the line after
// the glyph and the one blank that follows it, unchanged. Lines that are no part of the tree after
// an entry (a name that holds a line break) continue its name. Lines above the first entry (the
// title, the CLI's notices) and the deeper levels are not entries. An entry with deeper entries
// below it is a folder; one without is a file when its name has a dot, else a folder. Each list
// keeps the first of equal names. The names view text, which must outlive the listing. Never fails
// for a text below 2 GiB.
TreeListing parse_tree_listing(std::string_view text, bool at_root);
// A temporary text would be gone before its names are read.
TreeListing parse_tree_listing(std::string&& text, bool at_root) = delete;

// The tree listing of one remote folder ("" for the root) by the CLI that locate_cli finds, against
// the current environment. Nothing when cancel is set before the child ends: the child is then
// cancelled, tree and all. Throws std::runtime_error, before any child starts, for a path that the
// CLI would read as an option, and what the runner or locate_cli throws when the CLI cannot be
// started; std::runtime_error with the CLI's failure text when it exits with an error and lists
// nothing.
std::optional<TreeListing> list_remote_folder(const std::string& path, const std::string& api_key,
                                              const std::atomic<bool>& cancel);

// The listing, or nothing when it failed.
using ListingDelivery = std::function<void(std::optional<TreeListing> listing)>;

// The remote browser's listing, which the window never waits for: list_remote_folder on a
// background worker, whose result deliver gets there, unless cancel was set before the child ended.
// A listing that fails for any reason, finding the CLI included, is logged and delivered as nothing.
void start_folder_listing(const std::string& path, const std::string& api_key,
                          std::shared_ptr<const std::atomic<bool>> cancel, ListingDelivery deliver);

struct HostAndKey {
    std::string host;    // the host field as typed
    std::string api_key; // the key field as typed
};

// Supplies the host and key fields; asked only when the second attempt is needed.
using HostAndKeyProvider = std::function<HostAndKey()>;

// The entries of a remote folder by the plain listing ("." or "" for the root): "zv files --list"
// against the current environment, and when that yields no entry, once more with --host and
// --apiKey. Read as parse_tree_listing reads, so its title line (the folder's own name) is no
// entry. A failure of the CLI is logged and yields no entry; nothing is shown. A path that the CLI
// would read as an option is refused before any child starts: throws std::runtime_error with a
// message naming it.
TreeListing list_remote_directories(const std::string& path, const HostAndKeyProvider& host_and_key);

} // namespace zv::core
