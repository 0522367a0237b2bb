#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "runner_detail.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

extern char** environ;

namespace zv::platform {

namespace {

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Where the bytes of a large text begin within their first page: the allocator keeps its own
// header in front of them. Blocks lay a stream out at the same offsets, so that their whole pages
// can later become the text's pages without a copy.
std::size_t large_text_page_offset() {
    static const std::size_t offset = [] {
        std::string probe;
        probe.reserve(64 * 1024 * 1024);
        return reinterpret_cast<std::uintptr_t>(probe.data()) % page_size();
    }();
    return offset;
}

// Faults in the pages of a range in one call, which costs far less than the faults of the writes
// that follow, one page at a time. Only an optimisation: the writes fault in what it leaves.
void fault_in(char* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page_size() - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data + size);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

// Copies a stretch of output into the text; a long one has its pages faulted in first.
void copy_into(char* out, const char* from, std::size_t size) {
    constexpr std::size_t LONG_STRETCH = 64 * 1024;
    if (size >= LONG_STRETCH) {
        fault_in(out, size);
    }
    std::memcpy(out, from, size);
}

// Moves whole pages from one place to another without copying their bytes.
void move_pages(char* from, char* to, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (::mremap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) {
        return;
    }
    // A move that fails may already have unmapped its destination, which lies inside a text the
    // allocator owns: fresh pages go there and the bytes are copied. Without even those pages the
    // text would have a hole, so nothing can go on.
    if (::mmap(to, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        std::abort();
    }
    std::memcpy(to, from, size);
}

// Puts a block's bytes at out. When the block was laid out at out's page offsets, its whole pages
// move into place and only the ends are copied.
void place_block(char* out, const detail::Block& block) {
    const std::size_t page = page_size();
    const auto distance =
        reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(block.data);
    if (block.used < HUGE_PAGE || distance % page != 0) {
        copy_into(out, block.data, block.used);
        return;
    }
    const std::size_t head = (page - reinterpret_cast<std::uintptr_t>(out) % page) % page;
    const std::size_t body = (block.used - head) / page * page;
    copy_into(out, block.data, head);
    move_pages(block.data + head, out + head, body);
    copy_into(out + head + body, block.data + head + body, block.used - head - body);
}

} // namespace

namespace detail {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string platform_encoding_name() {
    return ::nl_langinfo(CODESET);
}

Block allocate_block(std::size_t size, std::size_t stream_offset) {
    if (size < HUGE_PAGE) {
        // A small block comes from the heap, which gives it back without a system call.
        auto* data = static_cast<char*>(::operator new(size));
        return {data, size, 0, size, data, 0};
    }
    // A large block starts on a huge page boundary so that huge pages can back all of it (a little
    // more is mapped, and the ends given back), with the stream's bytes at the page offsets they
    // will have in the text.
    const std::size_t page = page_size();
    const std::size_t offset = (large_text_page_offset() + stream_offset) % page;
    const std::size_t length = (offset + size + page - 1) / page * page;
    const std::size_t reserved = length + HUGE_PAGE;
    void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* begin = static_cast<char*>(mapped);
    auto* start =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(begin) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    if (start > begin) {
        ::munmap(begin, static_cast<std::size_t>(start - begin));
    }
    char* end = begin + reserved;
    if (end > start + length) {
        ::munmap(start + length, static_cast<std::size_t>(end - (start + length)));
    }
    ::madvise(start, length, MADV_HUGEPAGE);
    // Made ready a huge page at a time (prepare_room).
    return {start + offset, size, 0, 0, start, length};
}

void release_block(Block& block) {
    if (block.mapping_size > 0) {
        ::munmap(block.mapping, block.mapping_size);
    } else {
        ::operator delete(block.mapping);
    }
    block = Block();
}

void prepare_room(Block& block) {
    if (block.ready > block.used) {
        return;
    }
    // One call that fills the next huge page is far cheaper than the faults a read would take in
    // it, and gets a huge page where a fault often settles for small ones.
    const auto begin = reinterpret_cast<std::uintptr_t>(block.data + block.ready);
    const std::uintptr_t end = std::min((begin + HUGE_PAGE) & ~(HUGE_PAGE - 1),
                                        reinterpret_cast<std::uintptr_t>(block.data + block.size));
    const std::uintptr_t first_page = begin & ~(page_size() - 1);
    if (::madvise(reinterpret_cast<void*>(first_page), end - first_page, MADV_POPULATE_WRITE) != 0) {
        block.ready = block.size; // a system without it: reads fault their pages in
        return;
    }
    block.ready = end - reinterpret_cast<std::uintptr_t>(block.data);
}

std::string join_blocks(std::vector<Block>& blocks, std::size_t total) {
    std::string text;
#ifdef __cpp_lib_string_resize_and_overwrite
    // The text is given its room without filling it first, so that a large output's pages can move
    // into it instead of being copied.
    text.resize_and_overwrite(total, [&](char* out, std::size_t) {
        for (auto& block : blocks) {
            place_block(out, block);
            out += block.used;
            release_block(block);
        }
        return total;
    });
#else
    text.reserve(total);
    fault_in(text.data(), total);
    for (auto& block : blocks) {
        text.append(block.data, block.used);
        release_block(block);
    }
#endif
    blocks.clear();
    return text;
}

} // namespace detail

namespace {

// How long a cancelled run has to end after the termination signal before it is killed, and how
// often it is looked at meanwhile.
constexpr auto CANCEL_GRACE = std::chrono::seconds(2);
constexpr auto CANCEL_CHECK_INTERVAL = std::chrono::milliseconds(100);

std::string system_error_text(int error) {
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

// Reads both pipes until both reach their end, or until stop_fd (when given) becomes readable.
// Throws RunError when a read fails.
void drain(Fd& out_fd, Fd& err_fd, detail::ByteBuffer& out, detail::ByteBuffer& err, int stop_fd = -1) {
    pollfd fds[3] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t watched = stop_fd >= 0 ? 3 : 2;
    detail::ByteBuffer* buffers[2] = {&out, &err};
    Fd* owners[2] = {&out_fd, &err_fd};
    int open_count = 2;
    while (open_count > 0) {
        const int ready = ::poll(fds, watched, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RunError("Cannot read the output of a child: " + system_error_text(errno));
        }
        if (watched == 3 && fds[2].revents != 0) {
            out_fd.reset();
            err_fd.reset();
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const std::span<char> space = buffers[i]->next_space();
            ssize_t count;
            do {
                count = ::read(fds[i].fd, space.data(), space.size());
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                throw RunError("Cannot read the output of a child: " + system_error_text(errno));
            }
            buffers[i]->commit(static_cast<std::size_t>(count));
            if (count == 0) {
                owners[i]->reset();
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return -WTERMSIG(wait_status);
    }
    return -1;
}

int exit_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return -info.si_status;
    }
    return -1;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw RunError("Cannot wait for a child: " + system_error_text(errno));
        }
    }
    return exit_status_of(status);
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw RunError("Cannot create a pipe: " + system_error_text(errno));
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

Pipe make_output_pipe() {
    Pipe pipe = make_pipe();
    // A larger pipe means fewer wake-ups for a child that writes a lot; the default is kept when
    // the system refuses.
    ::fcntl(pipe.read_end.get(), F_SETPIPE_SZ, 1024 * 1024);
    return pipe;
}

ino_t inode_of(const Fd& fd) {
    struct stat info {};
    return ::fstat(fd.get(), &info) == 0 ? info.st_ino : 0;
}

class SpawnFileActions {
  public:
    SpawnFileActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            throw RunError("Cannot prepare a child: " + system_error_text(error));
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }
    void check(int error) {
        if (error != 0) {
            throw RunError("Cannot prepare a child: " + system_error_text(error));
        }
    }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            throw RunError("Cannot prepare a child: " + system_error_text(error));
        }
        // Own process group, so that a cancel reaches the child's children too; default signal
        // handling and an empty mask whatever this process or the starting thread has set.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setflags(&attributes_,
                                   POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

struct Started {
    pid_t pid = -1;
    std::string mark; // the entry RUN_MARK_NAME=... of the child's environment
    Fd out;           // read ends, set when the output is captured
    Fd err;
};

// Every process a child starts inherits its environment, also one that leaves the process group
// and whose parent ends before a cancel: a mark of the run in it finds such a process when nothing
// else leads to it any more.
constexpr std::string_view RUN_MARK_NAME = "ZV_RUN_MARK";

std::string make_run_mark() {
    static std::atomic<unsigned long long> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::string(RUN_MARK_NAME) + "=" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
           "-" + std::to_string(now);
}

// This program's environment with the mark of the run instead of any mark it inherited itself.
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

Started start_child(const Args& args, const RunOptions& options) {
    const std::string program = detail::resolve_program(args.at(0));
    SpawnFileActions actions;
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    Started started;
    Pipe out_pipe;
    Pipe err_pipe;
    switch (options.output) {
    case OutputMode::capture:
        out_pipe = make_output_pipe();
        err_pipe = make_output_pipe();
        actions.check(
            ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write_end.get(), STDOUT_FILENO));
        actions.check(
            ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write_end.get(), STDERR_FILENO));
        break;
    case OutputMode::discard:
        actions.check(
            ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
        actions.check(
            ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0));
        break;
    case OutputMode::inherit:
        break;
    }
    if (!options.working_directory.empty()) {
        actions.check(
            ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory.c_str()));
    }
    SpawnAttributes attributes;
    // The child sees its name as the caller gave it, bare or not, as a shell would show it.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    started.mark = make_run_mark();
    std::vector<char*> environment = environment_with_mark(started.mark);
    const int error = ::posix_spawn(&started.pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environment.data());
    if (error != 0) {
        std::string message = "Cannot start " + program;
        if (!options.working_directory.empty()) {
            message += " in " + options.working_directory;
        }
        throw RunError(message + ": " + system_error_text(error));
    }
    started.out = std::move(out_pipe.read_end);
    started.err = std::move(err_pipe.read_end);
    return started;
}

// A process as /proc shows it; start tells it apart from a later process with the same id.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start = 0;
    bool zombie = false;
};

std::optional<ProcessInfo> read_process(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t length = ::read(file.get(), buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    buffer[length] = '\0';
    // The name in parentheses may hold blanks and parentheses itself: the fields follow the last ')'.
    const char* fields = std::strrchr(buffer, ')');
    if (fields == nullptr) {
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = pid;
    char state = 0;
    // state ppid pgrp, 16 fields not needed here, starttime
    if (std::sscanf(fields + 1,
                    " %c %d %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state,
                    &info.parent, &info.group, &info.start) != 4) {
        return std::nullopt;
    }
    info.zombie = state == 'Z' || state == 'X';
    return info;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') {
            if (auto info = read_process(static_cast<pid_t>(pid))) {
                processes.push_back(*info);
            }
        }
    }
    ::closedir(proc);
    return processes;
}

// True when the process has one of the pipes open (only for processes this one may look into).
bool holds_pipe(pid_t pid, const std::vector<ino_t>& pipes) {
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

// Every live process of a child's run but this one: the child, its process group, its descendants
// (also those that left the group with setsid), whatever still holds its output pipes, and whatever
// carries the run's mark in its environment, with their descendants: after a process between has
// ended, its orphans are no one's descendants, but those that hold the output are found by the
// pipes, and the others by the mark, unless they cleared their environment.
std::vector<ProcessInfo> processes_of_run(pid_t child, const std::vector<ino_t>& pipes,
                                          const std::string& mark) {
    const std::vector<ProcessInfo> all = list_processes();
    std::unordered_map<pid_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < all.size(); ++i) {
        children[all[i].parent].push_back(i);
    }
    const pid_t self = ::getpid();
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ProcessInfo& process = all[i];
        if (process.pid != self && !process.zombie &&
            (process.pid == child || process.group == child || holds_pipe(process.pid, pipes) ||
             has_mark(process.pid, mark))) {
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
    std::vector<ProcessInfo> run;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (chosen[i] && !all[i].zombie && all[i].pid != self) {
            run.push_back(all[i]);
        }
    }
    return run;
}

// The state a started child shares with the threads that read its output and end a cancelled run.
struct ChildState {
    pid_t pid = -1;
    Fd out_fd; // read ends, used by the reader only
    Fd err_fd;
    std::vector<ino_t> pipes;
    std::string mark;
    Fd stop_read; // readable once a cancel stops the reading
    Fd stop_write;
    detail::ByteBuffer out;
    detail::ByteBuffer err;
    std::exception_ptr read_error;
    // Joined by the reader as soon as the output ends, on the thread whose processor last touched
    // its memory, so that moving it costs least and a caller that polls finds it ready.
    detail::Collected out_text;
    detail::Collected err_text;

    std::mutex mutex;
    std::condition_variable changed;
    bool output_ended = false;
    // Seen without reaping: until it is reaped the child keeps its id, so its process group
    // cannot belong to anyone else while a cancel still signals it.
    std::optional<int> exit_status;
    bool reaped = false;
    bool stopping = false; // a cancel is ending the run
    bool stopped = false;  // and has sent its last signal

    // Called with the lock held.
    void see_exit() {
        if (exit_status || reaped) {
            return;
        }
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        if (info.si_pid == pid) {
            exit_status = exit_status_of(info);
        }
    }

    // Called with the lock held, once the child has ended and no cancel signals its group any more.
    void reap() {
        if (reaped) {
            return;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
};

// The processes of a cancelled run, each held from the moment it is first seen: by a pidfd, so
// that a signal never reaches another process that took its id since, and so that it is still
// reached once it has lost its place in the tree because a process between has ended.
class RunProcesses {
  public:
    explicit RunProcesses(const ChildState& state) : state_(state) {}

    // Looks for processes of the run not seen yet and sends them sig, and sig to the group.
    // Returns how many live ones it found. Sets failure when the group cannot be signalled for
    // another reason than its end.
    std::size_t find_and_signal(int sig, std::string& failure) {
        const std::vector<ProcessInfo> found = processes_of_run(state_.pid, state_.pipes, state_.mark);
        if (::killpg(state_.pid, sig) != 0 && errno != ESRCH) {
            failure = system_error_text(errno);
        }
        for (const ProcessInfo& process : found) {
            const bool known = std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
                return held.pid == process.pid && held.start == process.start;
            });
            if (!known && hold(process)) {
                send(held_.back(), sig);
            }
        }
        return found.size();
    }

    // Sends sig to every process held that still runs.
    void signal_all(int sig) {
        for (const Held& held : held_) {
            if (!ended(held)) {
                send(held, sig);
            }
        }
    }

    bool all_ended() const {
        return std::all_of(held_.begin(), held_.end(), [](const Held& held) { return ended(held); });
    }

  private:
    struct Held {
        pid_t pid;
        unsigned long long start;
        Fd pidfd; // none where the system has no pidfds
    };

    // False when the process has ended meanwhile.
    bool hold(const ProcessInfo& process) {
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
        if (pidfd.get() < 0 && errno != ENOSYS) {
            return false;
        }
        // The id may have gone to another process between the look in /proc and the pidfd.
        const auto now = read_process(process.pid);
        if (!now || now->start != process.start) {
            return false;
        }
        held_.push_back({process.pid, process.start, std::move(pidfd)});
        return true;
    }

    static void send(const Held& held, int sig) {
        if (held.pidfd.get() >= 0) {
            ::syscall(SYS_pidfd_send_signal, held.pidfd.get(), sig, nullptr, 0);
        } else {
            ::kill(held.pid, sig);
        }
    }

    static bool ended(const Held& held) {
        if (held.pidfd.get() < 0) {
            const auto now = read_process(held.pid);
            return !now || now->start != held.start || now->zombie;
        }
        pollfd watch{held.pidfd.get(), POLLIN, 0};
        return ::poll(&watch, 1, 0) > 0;
    }

    const ChildState& state_;
    std::vector<Held> held_;
};

// Ends a cancelled run: the termination signal reaches whatever joins the run during the grace
// period, and what is still there at its end is killed.
void end_run(const std::shared_ptr<ChildState>& state, std::unique_ptr<RunProcesses> run) {
    const auto deadline = std::chrono::steady_clock::now() + CANCEL_GRACE;
    std::string failure;
    for (;;) {
        std::this_thread::sleep_for(CANCEL_CHECK_INTERVAL);
        if (std::chrono::steady_clock::now() >= deadline) {
            run->find_and_signal(SIGKILL, failure);
            run->signal_all(SIGKILL);
            break;
        }
        if (run->find_and_signal(SIGTERM, failure) == 0 && run->all_ended()) {
            break;
        }
    }
    // The cancel has returned long ago: the log is the only place left to report to.
    if (!failure.empty()) {
        log_line("[WARN] Cannot stop the rest of a cancelled child: " + failure);
    }
    const std::lock_guard lock(state->mutex);
    state->stopped = true;
    state->changed.notify_all();
}

class PosixChild final : public ChildHandle {
  public:
    PosixChild(Started started, Pipe stop, Args args)
        : state_(std::make_shared<ChildState>()), args_(std::move(args)) {
        state_->stop_read = std::move(stop.read_end);
        state_->stop_write = std::move(stop.write_end);
        state_->pid = started.pid;
        state_->pipes = {inode_of(started.out), inode_of(started.err)};
        state_->mark = std::move(started.mark);
        state_->out_fd = std::move(started.out);
        state_->err_fd = std::move(started.err);
        // The reader owns its share of the state and ends on its own, at the end of the output or
        // when a cancel stops it, so that nobody ever waits to join it.
        std::thread([state = state_] {
            try {
                drain(state->out_fd, state->err_fd, state->out, state->err, state->stop_read.get());
                state->out_text = state->out.take();
                state->err_text = state->err.take();
            } catch (...) {
                state->read_error = std::current_exception();
                state->out_fd.reset();
                state->err_fd.reset();
            }
            const std::lock_guard lock(state->mutex);
            state->output_ended = true;
            state->changed.notify_all();
        }).detach();
    }

    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    ~PosixChild() override {
        {
            const std::lock_guard lock(state_->mutex);
            if (state_->reaped) {
                return;
            }
        }
        // Never blocks the owner: the child may still run (a cancelled upload is not awaited), so
        // a helper waits for its end and reaps it.
        std::thread([state = state_] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return !state->stopping || state->stopped; });
            state->reap();
        }).detach();
    }

    std::optional<int> poll() override {
        const std::lock_guard lock(state_->mutex);
        state_->see_exit();
        return state_->exit_status;
    }

    bool finished() override {
        const std::lock_guard lock(state_->mutex);
        state_->see_exit();
        return state_->exit_status && state_->output_ended;
    }

    void cancel() override {
        const std::lock_guard lock(state_->mutex);
        state_->see_exit();
        if ((state_->exit_status && state_->output_ended) || state_->stopping) {
            return;
        }
        state_->stopping = true;
        auto run = std::make_unique<RunProcesses>(*state_);
        std::string failure;
        run->find_and_signal(SIGTERM, failure);
        const char stop = 1;
        while (::write(state_->stop_write.get(), &stop, 1) < 0 && errno == EINTR) {
        }
        std::thread(end_run, state_, std::move(run)).detach();
        if (!failure.empty()) {
            throw RunError("Cannot stop the child: " + failure);
        }
    }

    RunResult collect() override {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->output_ended; });
        if (!state_->reaped) {
            lock.unlock();
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            lock.lock();
        }
        state_->see_exit();
        if (!state_->exit_status) {
            throw RunError("Cannot wait for the child of " + join_command_line(args_));
        }
        state_->changed.wait(lock, [&] { return !state_->stopping || state_->stopped; });
        state_->reap();
        RunResult result;
        result.exit_status = *state_->exit_status;
        if (state_->read_error) {
            std::rethrow_exception(state_->read_error);
        }
        result.out = detail::decode_collected(std::move(state_->out_text), args_);
        result.err = detail::decode_collected(std::move(state_->err_text), args_);
        exit_status_ = result.exit_status;
        return result;
    }

    int exit_status() const override { return exit_status_; }

  private:
    std::shared_ptr<ChildState> state_;
    Args args_;
    int exit_status_ = -1;
};

} // namespace

std::optional<std::string> decode_platform_strict(std::string_view bytes) {
    const std::string codeset = detail::platform_encoding_name();
    if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") {
        // The C locale reports ASCII; the CLI writes UTF-8, which is read strictly.
        if (!detail::is_valid_utf8(bytes)) {
            return std::nullopt;
        }
        return std::string(bytes);
    }
    iconv_t converter = ::iconv_open("UTF-8", codeset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string text(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out = text.data();
    std::size_t out_left = text.size();
    const std::size_t converted = ::iconv(converter, &in, &in_left, &out, &out_left);
    ::iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    text.resize(text.size() - out_left);
    return text;
}

RunResult run_zv(const Args& args, const RunOptions& options) {
    Started started = start_child(args, options);
    RunResult result;
    if (options.output != OutputMode::capture) {
        result.exit_status = wait_for_exit(started.pid);
        return result;
    }
    detail::ByteBuffer out;
    detail::ByteBuffer err;
    std::exception_ptr read_error;
    try {
        drain(started.out, started.err, out, err);
    } catch (...) {
        read_error = std::current_exception();
        started.out.reset();
        started.err.reset();
    }
    result.exit_status = wait_for_exit(started.pid);
    if (read_error) {
        std::rethrow_exception(read_error);
    }
    result.out = detail::decode_collected(out.take(), args);
    result.err = detail::decode_collected(err.take(), args);
    return result;
}

std::unique_ptr<ChildHandle> popen_zv(const Args& args, const RunOptions& options) {
    RunOptions piped = options;
    piped.output = OutputMode::capture;
    Pipe stop = make_pipe();
    Started started = start_child(args, piped);
    return std::make_unique<PosixChild>(std::move(started), std::move(stop), args);
}

} // namespace zv::platform
