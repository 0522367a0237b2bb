#pragma once

// Pieces shared by the platform-independent half of the runner and its POSIX or Win32 half.

#include "platform/runner.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform::detail {

// Checks UTF-8 and looks for carriage returns while a stream arrives, in pieces cut anywhere, so
// that the check runs on bytes still in the cache and the end of the run has nothing left to scan.
class OutputCheck {
  public:
    void feed(std::string_view piece);
    // True when everything fed so far is whole, valid UTF-8.
    bool valid_utf8() const { return valid_ && pending_size_ == 0; }
    bool has_carriage_return() const { return carriage_return_; }

  private:
    char pending_[4] = {}; // a sequence cut by the end of the last piece
    std::size_t pending_size_ = 0;
    bool valid_ = true;
    bool carriage_return_ = false;
};

// What one stream of a child wrote, with what the check found.
struct Collected {
    std::string bytes;
    bool valid_utf8 = true;
    bool carriage_return = false;
};

// Room for a stream's bytes that never moves while it fills. The platform decides how it is held
// and how blocks become one text.
struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    std::size_t ready = 0;        // from data on, what a read may fill without faulting pages in
    void* mapping = nullptr;      // what to release
    std::size_t mapping_size = 0; // of a block mapped on its own; none for one from the heap
};

// A block of size bytes that will hold the stream's bytes from stream_offset on.
Block allocate_block(std::size_t size, std::size_t stream_offset);
// Makes room ready past the used bytes, never none while the block has room.
void prepare_room(Block& block);
void release_block(Block& block);
// The blocks' used bytes as one text; releases every block.
std::string join_blocks(std::vector<Block>& blocks, std::size_t total);

// What one stream of a child wrote: read into blocks that double in size, so a large output is
// never copied while it grows, checked as it arrives, and joined once at the end.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();
    // Room for the next read, never empty.
    std::span<char> next_space();
    // Records that a read put count bytes at the start of the room.
    void commit(std::size_t count);
    Collected take();

  private:
    std::vector<Block> blocks_;
    std::size_t total_ = 0;
    OutputCheck check_;
};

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

// One stream of a child that ran to its end, as text with LF line ends (see decode_output).
std::string decode_collected(Collected collected, const Args& args);

} // namespace zv::platform::detail
