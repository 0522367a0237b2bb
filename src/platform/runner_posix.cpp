#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/utf8.hpp"
#include "posix_fd.hpp"
#include "process_tree.hpp"
#include "runner_detail.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <deque>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

// ThreadSanitizer takes clone() for fork() and then loses track of a child that shares the parent's
// memory until exec: its builds start children as other POSIX systems do, without the death signal.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
#define ZV_CHILD_DIES_WITH_PARENT
#endif

namespace zv::platform {

namespace detail {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string platform_encoding_name() {
    return ::nl_langinfo(CODESET);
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

using detail::Fd;

// Reads both pipes until both reach their end, or until stop_fd (when given) becomes readable.
// Throws RunError when a read fails.
void drain(Fd& out_fd, Fd& err_fd, detail::OutputBuffer& out, detail::OutputBuffer& err, int stop_fd = -1) {
    pollfd fds[3] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t watched = stop_fd >= 0 ? 3 : 2;
    detail::OutputBuffer* buffers[2] = {&out, &err};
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

int exit_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        return -info.si_status;
    }
    return -1;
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
#ifdef F_SETPIPE_SZ
    // A larger pipe means fewer wake-ups for a child that writes a lot; the default is kept when
    // the system refuses.
    ::fcntl(pipe.read_end.get(), F_SETPIPE_SZ, 1024 * 1024);
#endif
    return pipe;
}

ino_t inode_of(const Fd& fd) {
    struct stat info {};
    return ::fstat(fd.get(), &info) == 0 ? info.st_ino : 0;
}

#ifndef ZV_CHILD_DIES_WITH_PARENT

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

#endif

#ifdef ZV_CHILD_DIES_WITH_PARENT

// Every child dies with the program, also when the program is killed: the child asks for SIGKILL
// at its parent's death (PR_SET_PDEATHSIG) before it runs the program. The kernel sends that signal
// when the THREAD that started the child ends, not the process: a child started by an operation's
// worker was killed as soon as that worker ended (measured: a held child started from a thread
// that then returned was gone within milliseconds, while the program still ran). So every child is
// started by one spawner thread that lives as long as the program, and whichever thread asks waits
// for the start only.
class Spawner {
  public:
    static Spawner& instance() {
        // Never destroyed: its thread must outlive every other thread of the program.
        static Spawner* const spawner = new Spawner;
        return *spawner;
    }

    pid_t call(const std::function<pid_t()>& start) {
        Job job{start, -1, nullptr, false};
        std::unique_lock lock(mutex_);
        queue_.push_back(&job);
        changed_.notify_all();
        done_.wait(lock, [&job] { return job.done; });
        if (job.failure)
            std::rethrow_exception(job.failure);
        return job.pid;
    }

  private:
    // Handed over and back under mutex_ alone, so that every thread sees the same order.
    struct Job {
        const std::function<pid_t()>& start;
        pid_t pid = -1;
        std::exception_ptr failure;
        bool done = false;
    };

    Spawner() {
        std::thread([this] {
            // No signal handler of the program ever runs on this thread, so none can run in a
            // child that shares its memory until it calls exec.
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (;;) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty(); });
                Job* job = queue_.front();
                queue_.pop_front();
                lock.unlock();
                pid_t pid = -1;
                std::exception_ptr failure;
                try {
                    pid = job->start();
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                job->pid = pid;
                job->failure = failure;
                job->done = true;
                done_.notify_all();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable done_;
    std::deque<Job*> queue_;
};

// What the child does between its start and exec; everything it needs is made before.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_directory; // null: the parent's
    int streams[3];                // for descriptors 0, 1 and 2; -1 keeps the parent's
    pid_t parent;
    int failure; // errno of the step that failed, written by the child
};

// Runs in the child, on a stack of its own and in the parent's memory until exec (CLONE_VM |
// CLONE_VFORK). So it makes bare system calls only: a library function, or a sanitizer's wrapper
// of one, could change state that the parent goes on with (a table of signal handlers, of
// descriptors), and the sanitizers keep their bookkeeping out of it too.
__attribute__((no_sanitize("address", "thread"))) int exec_child(void* argument) {
    ChildSetup& setup = *static_cast<ChildSetup*>(argument);
    const auto fail = [&] {
        setup.failure = errno;
        ::syscall(SYS_exit_group, 127);
    };
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        fail();
    }
    // The parent may have died before the request above: then the child already belongs to
    // another process, and nobody would end it.
    if (::syscall(SYS_getppid) != setup.parent) {
        ::syscall(SYS_exit_group, 127);
    }
    if (::syscall(SYS_setpgid, 0, 0) != 0) {
        fail();
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = setup.streams[target];
        if (fd < 0) {
            continue;
        }
        // A descriptor already in place keeps its close-on-exec flag unless it is cleared.
        if ((fd == target ? ::syscall(SYS_fcntl, fd, F_SETFD, 0) : ::syscall(SYS_dup3, fd, target, 0)) < 0) {
            fail();
        }
    }
    if (setup.working_directory != nullptr && ::syscall(SYS_chdir, setup.working_directory) != 0) {
        fail();
    }
    // Default handling and an empty mask, whatever this process has set: the kernel's form of
    // both is all zeros.
    const unsigned long zeros[8] = {};
    constexpr long SIGNAL_SET_SIZE = 8;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::syscall(SYS_rt_sigaction, signal, zeros, nullptr, SIGNAL_SET_SIZE);
        }
    }
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, zeros, nullptr, SIGNAL_SET_SIZE);
    ::syscall(SYS_execve, setup.program, setup.argv, setup.envp);
    fail();
    return 127;
}

// Starts the child from the spawner thread. Returns its id, or throws RunError with the failure.
pid_t start_dying_with_parent(const std::string& program, const RunOptions& options, char* const* argv,
                              char* const* envp, const int (&streams)[3]) {
    ChildSetup setup{program.c_str(),
                     argv,
                     envp,
                     options.working_directory.empty() ? nullptr : options.working_directory.c_str(),
                     {streams[0], streams[1], streams[2]},
                     ::getpid(),
                     0};
    const pid_t pid = Spawner::instance().call([&setup] {
        constexpr std::size_t STACK_SIZE = 64 * 1024;
        static const std::unique_ptr<char[]> stack = std::make_unique<char[]>(STACK_SIZE);
        const pid_t child =
            ::clone(exec_child, stack.get() + STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        return child < 0 ? -errno : child;
    });
    if (pid < 0) {
        throw RunError("Cannot start " + program + ": " + system_error_text(-pid));
    }
    if (setup.failure != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::string message = "Cannot start " + program;
        if (!options.working_directory.empty()) {
            message += " in " + options.working_directory;
        }
        throw RunError(message + ": " + system_error_text(setup.failure));
    }
    return pid;
}

#endif

struct Started {
    pid_t pid = -1;
    std::string mark; // of the run, in the child's environment
    Fd out;           // read ends, set when the output is captured
    Fd err;
};

#ifdef ZV_CHILD_DIES_WITH_PARENT

Fd open_null_device(int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) {
        throw RunError("Cannot open /dev/null for a child: " + system_error_text(errno));
    }
    return Fd(fd);
}

#endif

Started spawn_child(const Args& args, const RunOptions& options) {
    const std::string program = detail::resolve_program(args.at(0));
    Started started;
    Pipe out_pipe;
    Pipe err_pipe;
    // The child sees its name as the caller gave it, bare or not, as a shell would show it.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    started.mark = detail::make_run_mark();
    std::vector<char*> environment = detail::environment_with_mark(started.mark);
#ifdef ZV_CHILD_DIES_WITH_PARENT
    const Fd input = open_null_device(O_RDONLY);
    Fd discarded;
    int streams[3] = {input.get(), -1, -1};
    switch (options.output) {
    case OutputMode::capture:
        out_pipe = make_output_pipe();
        err_pipe = make_output_pipe();
        streams[1] = out_pipe.write_end.get();
        streams[2] = err_pipe.write_end.get();
        break;
    case OutputMode::discard:
        discarded = open_null_device(O_WRONLY);
        streams[1] = streams[2] = discarded.get();
        break;
    case OutputMode::inherit:
        break;
    }
    started.pid = start_dying_with_parent(program, options, argv.data(), environment.data(), streams);
#else
    SpawnFileActions actions;
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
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
    const int error = ::posix_spawn(&started.pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environment.data());
    if (error != 0) {
        std::string message = "Cannot start " + program;
        if (!options.working_directory.empty()) {
            message += " in " + options.working_directory;
        }
        throw RunError(message + ": " + system_error_text(error));
    }
#endif
    started.out = std::move(out_pipe.read_end);
    started.err = std::move(err_pipe.read_end);
    return started;
}

// The state a started child shares with the threads that read its output and end a cancelled run.
struct ChildState {
    detail::RunIdentity run; // run.child: the child's id

    Fd out_fd; // read ends, used by the reader only
    Fd err_fd;
    Fd stop_read; // readable once a cancel stops the reading
    Fd stop_write;
    detail::OutputBuffer out;
    detail::OutputBuffer err;
    std::exception_ptr read_error;
    // Taken by the reader as soon as the output ends.
    std::string out_text;
    std::string err_text;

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
        while (::waitid(P_PID, static_cast<id_t>(run.child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        if (info.si_pid == run.child) {
            exit_status = exit_status_of(info);
        }
    }

    // Called with the lock held, once the child has ended and no cancel signals its group any more.
    void reap() {
        if (reaped) {
            return;
        }
        int status = 0;
        while (::waitpid(run.child, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
};

// Ends a cancelled run: the termination signal reaches whatever joins the run during the grace
// period, and what is still there at its end is killed.
void end_run(const std::shared_ptr<ChildState>& state, std::unique_ptr<detail::RunProcesses> run) {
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
    // stop: none when the output is not captured.
    PosixChild(Started started, Pipe stop, Args args)
        : state_(std::make_shared<ChildState>()), args_(std::move(args)) {
        state_->run.child = started.pid;
        state_->run.mark = std::move(started.mark);
        if (started.out.get() < 0) {
            state_->output_ended = true; // discarded or inherited: nothing to read
            return;
        }
        state_->stop_read = std::move(stop.read_end);
        state_->stop_write = std::move(stop.write_end);
        state_->run.pipes = {inode_of(started.out), inode_of(started.err)};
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
            while (::waitid(P_PID, static_cast<id_t>(state->run.child), &info, WEXITED | WNOWAIT) < 0 &&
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
        auto run = std::make_unique<detail::RunProcesses>(state_->run);
        std::string failure;
        run->find_and_signal(SIGTERM, failure);
        const char stop = 1;
        while (state_->stop_write.get() >= 0 && ::write(state_->stop_write.get(), &stop, 1) < 0 &&
               errno == EINTR) {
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
            while (::waitid(P_PID, static_cast<id_t>(state_->run.child), &info, WEXITED | WNOWAIT) < 0 &&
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
        if (state_->read_error) {
            std::rethrow_exception(state_->read_error);
        }
        RunResult result;
        result.exit_status = *state_->exit_status;
        std::string out = std::move(state_->out_text);
        std::string err = std::move(state_->err_text);
        lock.unlock();
        result.out = decode_output(std::move(out), args_);
        result.err = decode_output(std::move(err), args_);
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
        if (!is_valid_utf8(bytes)) {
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

namespace detail {

std::unique_ptr<ChildHandle> start_child(const Args& args, const RunOptions& options) {
    // Made first, so that no child is left behind when it cannot be.
    Pipe stop = options.output == OutputMode::capture ? make_pipe() : Pipe();
    return std::make_unique<PosixChild>(spawn_child(args, options), std::move(stop), args);
}

} // namespace detail

} // namespace zv::platform
