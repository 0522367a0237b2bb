#include "platform/log.hpp"

#include <cstdio>
#include <mutex>

namespace zv::platform {

namespace {

std::mutex log_mutex;

void write_line(std::FILE* stream, std::string_view line) {
    const std::lock_guard lock(log_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void log_line(std::string_view line) {
    write_line(stdout, line);
}

void log_error(std::string_view line) {
    write_line(stderr, line);
}

} // namespace zv::platform
