#pragma once

// Pieces shared by the platform-independent half of the runner and its POSIX or Win32 half.

#include "platform/runner.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform::detail {

// What one stream of a child wrote: read into chunks of a fixed size, joined once at the end, so
// that a large output is copied once.
class OutputBuffer {
  public:
    // Room for the next read, never empty.
    std::span<char> next_space();
    // Records that a read put count bytes at the start of the room.
    void commit(std::size_t count);
    // The bytes read, raw.
    std::string take();

  private:
    static constexpr std::size_t CHUNK_SIZE = 1024 * 1024; // as much as a pipe holds
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t total_ = 0; // over all chunks, the last one filled up to total_ % CHUNK_SIZE
};

// Starts a child with the output as the options say (POSIX or Win32). Throws RunError when it
// cannot be started.
std::unique_ptr<ChildHandle> start_child(const Args& args, const RunOptions& options);

// A regular file this process may run (on Windows: any existing file that is not a folder).
bool is_executable_file(const std::string& path);

// True when the name holds no folder part, so it is looked up on the search path.
bool is_bare_name(std::string_view name);

// The path to start for args[0]: a bare name resolved on the current search path, anything else
// as given. Throws RunError naming the executable when a bare name is not found.
std::string resolve_program(const std::string& name);

// The name of the platform's text encoding, for diagnostic lines.
std::string platform_encoding_name();

} // namespace zv::platform::detail
