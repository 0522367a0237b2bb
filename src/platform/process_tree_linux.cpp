// Linux: the hunt for every process of a cancelled run.
//
// A child of the runner (the CLI, or cmd-like wrappers in front of it) may start processes of its
// own, and those may leave its process group (setsid), outlive the process that started them, or
// keep the output pipes open after the child has ended. A signal to the process group misses all
// of these, and a cancelled upload would go on behind the user's back. So a cancel also looks in
// /proc for: the child's descendants, whatever holds one of its output pipes, and whatever carries
// the run's mark in its environment (a variable every process of the run inherits), with their
// descendants. Each process found is held by a pidfd from then on, so that a later signal never
// reaches another process that took its id, and still reaches it once it has lost its place in
// the tree.

#include "platform/proc_stat.hpp"
#include "posix_fd.hpp"
#include "process_tree.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace zv::platform::detail {

namespace {

constexpr std::string_view RUN_MARK_NAME = "ZV_RUN_MARK";

struct Process {
    pid_t pid;
    ProcStat stat;
};

std::vector<Process> list_processes() {
    std::vector<Process> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') {
            if (auto stat = read_proc_stat(static_cast<pid_t>(pid))) {
                processes.push_back({static_cast<pid_t>(pid), *stat});
            }
        }
    }
    ::closedir(proc);
    return processes;
}

// True when the process has one of the pipes open (only for processes this one may look into).
bool holds_pipe(pid_t pid, const std::vector<ino_t>& pipes) {
    if (pipes.empty()) {
        return false;
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0) {
            continue;
        }
        target[length] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "pipe:[%llu]", &inode) == 1 &&
            std::find(pipes.begin(), pipes.end(), static_cast<ino_t>(inode)) != pipes.end()) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// True when the process's environment holds the mark (only for processes this one may look into).
bool has_mark(pid_t pid, const std::string& mark) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return false;
    }
    std::string entries;
    char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(file.get(), buffer, sizeof(buffer));
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        entries.append(buffer, static_cast<std::size_t>(length));
    }
    for (std::size_t begin = 0; begin < entries.size();) {
        std::size_t end = entries.find('\0', begin);
        if (end == std::string::npos) {
            end = entries.size();
        }
        if (std::string_view(entries).substr(begin, end - begin) == mark) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

// Every live process of the run but this one: the child, its process group, its descendants (also
// those that left the group with setsid), whatever still holds its output pipes, and whatever
// carries the run's mark in its environment, with their descendants: after a process between has
// ended, its orphans are no one's descendants, but those that hold the output are found by the
// pipes, and the others by the mark, unless they cleared their environment.
std::vector<Process> processes_of_run(const RunIdentity& run) {
    const std::vector<Process> all = list_processes();
    std::unordered_map<pid_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < all.size(); ++i) {
        children[all[i].stat.parent].push_back(i);
    }
    const pid_t self = ::getpid();
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Process& process = all[i];
        if (process.pid != self && !process.stat.zombie &&
            (process.pid == run.child || process.stat.group == run.child ||
             holds_pipe(process.pid, run.pipes) || has_mark(process.pid, run.mark))) {
            pending.push_back(i);
        }
    }
    std::vector<bool> chosen(all.size(), false);
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        if (chosen[i]) {
            continue;
        }
        chosen[i] = true;
        for (const std::size_t child_index : children[all[i].pid]) {
            pending.push_back(child_index);
        }
    }
    std::vector<Process> found;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (chosen[i] && !all[i].stat.zombie && all[i].pid != self) {
            found.push_back(all[i]);
        }
    }
    return found;
}

// A pidfd for the process, or -1 with errno set. Systems without pidfds give ENOSYS, and so do
// headers too old to name the call.
int open_pidfd([[maybe_unused]] pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

std::string make_run_mark() {
    static std::atomic<unsigned long long> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::string(RUN_MARK_NAME) + "=" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           "-" + std::to_string(now);
}

std::vector<char*> environment_with_mark(std::string& mark) {
    std::vector<char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!(text.starts_with(RUN_MARK_NAME) && text.size() > RUN_MARK_NAME.size() &&
              text[RUN_MARK_NAME.size()] == '=')) {
            entries.push_back(*entry);
        }
    }
    entries.push_back(mark.data());
    entries.push_back(nullptr);
    return entries;
}

struct RunProcesses::Held {
    pid_t pid;
    unsigned long long start;
    Fd pidfd; // none where the system has no pidfds
};

void RunProcesses::send(const Held& held, int sig) {
#ifdef SYS_pidfd_send_signal
    if (held.pidfd.get() >= 0) {
        ::syscall(SYS_pidfd_send_signal, held.pidfd.get(), sig, nullptr, 0);
        return;
    }
#endif
    ::kill(held.pid, sig);
}

bool RunProcesses::ended(const Held& held) {
    if (held.pidfd.get() < 0) {
        const auto now = read_proc_stat(held.pid);
        return !now || now->start != held.start || now->zombie;
    }
    pollfd watch{held.pidfd.get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

RunProcesses::RunProcesses(RunIdentity run) : run_(std::move(run)) {}

RunProcesses::~RunProcesses() = default;

std::size_t RunProcesses::find_and_signal(int sig, std::string& failure) {
    const std::vector<Process> found = processes_of_run(run_);
    if (::killpg(run_.child, sig) != 0 && errno != ESRCH) {
        failure = std::strerror(errno);
    }
    for (const Process& process : found) {
        const bool known = std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
            return held.pid == process.pid && held.start == process.stat.start;
        });
        if (known) {
            continue;
        }
        Fd pidfd(open_pidfd(process.pid));
        if (pidfd.get() < 0 && errno != ENOSYS) {
            continue; // ended meanwhile
        }
        // The id may have gone to another process between the look in /proc and the pidfd.
        const auto now = read_proc_stat(process.pid);
        if (!now || now->start != process.stat.start) {
            continue;
        }
        held_.push_back({process.pid, process.stat.start, std::move(pidfd)});
        send(held_.back(), sig);
    }
    return found.size();
}

void RunProcesses::signal_all(int sig) {
    for (const Held& held : held_) {
        if (!ended(held)) {
            send(held, sig);
        }
    }
}

bool RunProcesses::all_ended() const {
    return std::all_of(held_.begin(), held_.end(), [](const Held& held) { return ended(held); });
}

} // namespace zv::platform::detail
