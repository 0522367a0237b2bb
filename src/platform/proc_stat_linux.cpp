#include "platform/proc_stat.hpp"
#include "posix_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zv::platform {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const detail::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    ssize_t length;
    do {
        length = ::read(file.get(), buffer, sizeof(buffer) - 1);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return std::nullopt;
    }
    buffer[length] = '\0';
    // The name in parentheses may hold blanks and parentheses itself: the fields follow the last ')'.
    const char* fields = std::strrchr(buffer, ')');
    if (fields == nullptr) {
        return std::nullopt;
    }
    ProcStat stat;
    char state = 0;
    // state ppid pgrp, 16 fields not needed here, starttime
    if (std::sscanf(fields + 1,
                    " %c %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state,
                    &stat.parent, &stat.group, &stat.start) != 4) {
        return std::nullopt;
    }
    stat.zombie = state == 'Z' || state == 'X';
    return stat;
}

} // namespace zv::platform
