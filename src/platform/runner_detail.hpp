#pragma once

// Pieces shared by the platform-independent half of the runner and its POSIX or Win32 half.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform::detail {

// What one stream of a child wrote, kept in blocks so that a large output is never copied while
// it grows; take() joins it once, releasing the blocks as it goes.
class ByteBuffer {
  public:
    // Room for the next read, never empty.
    std::span<char> next_space();
    // Records that a read put count bytes at the start of the room.
    void commit(std::size_t count);
    std::string take();

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<Block> blocks_;
    std::size_t total_ = 0;
};

// Asks the system to back a large buffer with huge pages, which saves most page faults while a
// big output is taken in. Only a hint; a no-op where the system has no such thing.
void prefer_huge_pages(char* data, std::size_t size);

// A regular file this process may run (on Windows: any existing file that is not a folder).
bool is_executable_file(const std::string& path);

// True when the name holds no folder part, so it is looked up on the search path.
bool is_bare_name(std::string_view name);

// The path to start for args[0]: a bare name resolved on the current search path, anything else
// as given. Throws RunError naming the executable when a bare name is not found.
std::string resolve_program(const std::string& name);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The name of the platform's text encoding, for diagnostic lines.
std::string platform_encoding_name();

} // namespace zv::platform::detail
