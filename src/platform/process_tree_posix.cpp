// POSIX systems other than Linux: no /proc to hunt in, so a cancel reaches the child's process
// group alone, which holds every process the child starts unless one leaves it.

#include "process_tree.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace zv::platform::detail {

struct RunProcesses::Held {};

std::string make_run_mark() {
    return {};
}

std::vector<char*> environment_with_mark(std::string&) {
    std::vector<char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.push_back(*entry);
    }
    entries.push_back(nullptr);
    return entries;
}

RunProcesses::RunProcesses(RunIdentity run) : run_(std::move(run)) {}

RunProcesses::~RunProcesses() = default;

// The group lives on in its leader until the runner reaps it, so a cancel sends the termination
// signal through the grace period and then kills whatever is left.
std::size_t RunProcesses::find_and_signal(int sig, std::string& failure) {
    if (::killpg(run_.child, sig) == 0) {
        return 1;
    }
    if (errno != ESRCH) {
        failure = std::strerror(errno);
    }
    return 0;
}

void RunProcesses::signal_all(int sig) {
    ::killpg(run_.child, sig);
}

bool RunProcesses::all_ended() const {
    return true;
}

} // namespace zv::platform::detail
