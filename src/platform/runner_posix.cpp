#include "platform/runner.hpp"
#include "runner_detail.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace zv::platform {

namespace detail {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string platform_encoding_name() {
    return ::nl_langinfo(CODESET);
}

void prefer_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

} // namespace detail

namespace {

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

// Reads both pipes until both reach their end. Throws RunError when a read fails.
void drain(Fd& out_fd, Fd& err_fd, detail::ByteBuffer& out, detail::ByteBuffer& err) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    detail::ByteBuffer* buffers[2] = {&out, &err};
    Fd* owners[2] = {&out_fd, &err_fd};
    int open_count = 2;
    while (open_count > 0) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RunError("Cannot read the output of a child: " + system_error_text(errno));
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
    // A larger pipe means fewer wake-ups for a child that writes a lot; the default is kept when
    // the system refuses.
    ::fcntl(fds[0], F_SETPIPE_SZ, 1024 * 1024);
    return {Fd(fds[0]), Fd(fds[1])};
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
    Fd out; // read ends, set when the output is captured
    Fd err;
};

Started start_child(const Args& args, const RunOptions& options) {
    const std::string program = detail::resolve_program(args.at(0));
    SpawnFileActions actions;
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    Started started;
    Pipe out_pipe;
    Pipe err_pipe;
    switch (options.output) {
    case OutputMode::capture:
        out_pipe = make_pipe();
        err_pipe = make_pipe();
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
    const int error =
        ::posix_spawn(&started.pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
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

// The state a started child shares with the thread that drains its pipes.
struct ChildState {
    pid_t pid = -1;
    Fd out_fd;
    Fd err_fd;
    detail::ByteBuffer out;
    detail::ByteBuffer err;
    std::exception_ptr read_error;

    std::mutex mutex;
    std::optional<int> exit_status; // set once the child has been reaped
};

class PosixChild final : public ChildHandle {
  public:
    PosixChild(Started started, Args args, Encoding encoding)
        : state_(std::make_shared<ChildState>()), args_(std::move(args)), encoding_(encoding) {
        state_->pid = started.pid;
        state_->out_fd = std::move(started.out);
        state_->err_fd = std::move(started.err);
        reader_ = std::thread([state = state_] {
            try {
                drain(state->out_fd, state->err_fd, state->out, state->err);
            } catch (...) {
                state->read_error = std::current_exception();
                state->out_fd.reset();
                state->err_fd.reset();
            }
        });
    }

    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    ~PosixChild() override {
        if (!reader_.joinable()) {
            return;
        }
        // Never blocks the owner: the child may still run (a cancelled upload is not awaited), so
        // a helper waits for its end and reaps it.
        std::thread([reader = std::move(reader_), state = state_]() mutable {
            reader.join();
            const std::lock_guard lock(state->mutex);
            if (!state->exit_status) {
                int status = 0;
                while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }).detach();
    }

    std::optional<int> poll() override {
        const std::lock_guard lock(state_->mutex);
        reap_if_ended();
        return state_->exit_status;
    }

    void cancel() override {
        const std::lock_guard lock(state_->mutex);
        reap_if_ended();
        if (state_->exit_status) {
            return;
        }
        // Until it is reaped the child keeps its id, so the group cannot belong to anyone else.
        if (::killpg(state_->pid, SIGTERM) != 0 && errno != ESRCH) {
            throw RunError("Cannot stop the child: " + system_error_text(errno));
        }
    }

    RunResult collect() override {
        if (reader_.joinable()) {
            reader_.join();
        }
        {
            // Waits without reaping, so that a concurrent poll or cancel never blocks meanwhile.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
        }
        RunResult result;
        {
            const std::lock_guard lock(state_->mutex);
            reap_if_ended();
            if (!state_->exit_status) {
                throw RunError("Cannot wait for the child of " + join_command_line(args_));
            }
            result.exit_status = *state_->exit_status;
        }
        if (state_->read_error) {
            std::rethrow_exception(state_->read_error);
        }
        result.out = decode_child_output(state_->out.take(), encoding_, args_);
        result.err = decode_child_output(state_->err.take(), encoding_, args_);
        exit_status_ = result.exit_status;
        return result;
    }

    int exit_status() const override { return exit_status_; }

  private:
    // Called with the lock held.
    void reap_if_ended() {
        if (state_->exit_status) {
            return;
        }
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(state_->pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == state_->pid) {
            state_->exit_status = exit_status_of(status);
        }
    }

    std::shared_ptr<ChildState> state_;
    std::thread reader_;
    Args args_;
    Encoding encoding_;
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
    result.out = decode_child_output(out.take(), options.encoding, args);
    result.err = decode_child_output(err.take(), options.encoding, args);
    return result;
}

std::unique_ptr<ChildHandle> popen_zv(const Args& args, const RunOptions& options) {
    RunOptions piped = options;
    piped.output = OutputMode::capture;
    Started started = start_child(args, piped);
    return std::make_unique<PosixChild>(std::move(started), args, options.encoding);
}

} // namespace zv::platform
