#include "platform/runner.hpp"
#include "platform/windows_cmd_line.hpp"
#include "runner_detail.hpp"
#include "win32.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zv::platform {

namespace {

// A text for a child that is not UTF-8 is a failure to start it.
std::wstring to_wide(const std::string& text) {
    try {
        return win32::to_wide(text);
    } catch (const std::runtime_error&) {
        throw RunError("A text for a child is not valid UTF-8");
    }
}

std::string to_utf8(const wchar_t* text, std::size_t length) {
    return win32::to_utf8(std::wstring_view(text, length));
}

// Closes a handle when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    HANDLE handle_ = nullptr;
};

Handle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw RunError("Cannot open NUL for a child: " + win32::error_text(GetLastError()));
    }
    return Handle(handle);
}

// An inheritable copy of one of this process's standard handles, or NUL when it has none (a
// program without a console).
Handle inheritable_standard_handle(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return open_null_device(GENERIC_WRITE);
    }
    return Handle(copy);
}

struct Pipe {
    Handle read_end;  // stays in this process
    Handle write_end; // inherited by the child
};

Pipe make_pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 1024 * 1024)) {
        throw RunError("Cannot create a pipe: " + win32::error_text(GetLastError()));
    }
    Pipe pipe{Handle(read_end), Handle(write_end)};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// Reads a pipe to its end. Throws RunError when a read fails.
void read_to_end(HANDLE pipe, detail::OutputBuffer& buffer) {
    for (;;) {
        const std::span<char> space = buffer.next_space();
        DWORD count = 0;
        if (!ReadFile(pipe, space.data(), static_cast<DWORD>(space.size()), &count, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return;
            }
            throw RunError("Cannot read the output of a child: " + win32::error_text(error));
        }
        if (count == 0) {
            return;
        }
        buffer.commit(count);
    }
}

// The list of handles a child may inherit, so that concurrent starts never leak each other's
// pipe ends (a leaked write end would keep the other child's reader waiting).
class InheritedHandles {
  public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            throw RunError("Cannot prepare a child: " + win32::error_text(GetLastError()));
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(list_);
            throw RunError("Cannot prepare a child: " + win32::error_text(error));
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() { DeleteProcThreadAttributeList(list_); }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw RunError("Cannot find the system folder: " + win32::error_text(GetLastError()));
    }
    return std::wstring(buffer, length);
}

struct Started {
    Handle process;
    Handle job;
    DWORD pid = 0;
    Handle out; // read ends, set when the output is captured
    Handle err;
};

Started spawn_child(const Args& args, const RunOptions& options) {
    const std::string program = detail::resolve_program(args.at(0));
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    std::wstring application;
    std::wstring command_line;
    if (is_batch_script(program)) {
        // A batch script runs only inside cmd.exe, which must not re-read any argument.
        const std::wstring cmd_exe = system_folder() + L"\\cmd.exe";
        application = cmd_exe;
        const std::string cmd_exe_utf8 = to_utf8(cmd_exe.data(), cmd_exe.size());
        command_line = to_wide(build_cmd_command_line(cmd_exe_utf8, program, rest));
    } else {
        application = to_wide(program);
        std::vector<std::string> all{program};
        all.insert(all.end(), rest.begin(), rest.end());
        command_line = to_wide(build_windows_command_line(all));
    }

    Handle input = open_null_device(GENERIC_READ);
    Handle output;
    Handle error;
    Pipe out_pipe;
    Pipe err_pipe;
    switch (options.output) {
    case OutputMode::capture:
        out_pipe = make_pipe();
        err_pipe = make_pipe();
        break;
    case OutputMode::discard:
        output = open_null_device(GENERIC_WRITE);
        error = open_null_device(GENERIC_WRITE);
        break;
    case OutputMode::inherit:
        output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
        error = inheritable_standard_handle(STD_ERROR_HANDLE);
        break;
    }
    HANDLE child_out = options.output == OutputMode::capture ? out_pipe.write_end.get() : output.get();
    HANDLE child_err = options.output == OutputMode::capture ? err_pipe.write_end.get() : error.get();
    const InheritedHandles inherited({input.get(), child_out, child_err});

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = child_out;
    startup.StartupInfo.hStdError = child_err;
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.lpAttributeList = inherited.get();
    const DWORD flags = static_cast<DWORD>(windows_creation_flags(options)) | CREATE_SUSPENDED |
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    const std::wstring folder = to_wide(options.working_directory);

    Started started;
    started.job = Handle(CreateJobObjectW(nullptr, nullptr));
    if (!started.job) {
        throw RunError("Cannot create a job object: " + win32::error_text(GetLastError()));
    }
    // The job ends the child's whole tree on a cancel and, since it kills on close, when the last
    // handle to it closes: at the latest when the program ends, however it ends, so no child
    // outlives it. Until then the handle is kept while the child runs (see ~Win32Child).
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(started.job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        throw RunError("Cannot prepare a job object: " + win32::error_text(GetLastError()));
    }

    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
        const DWORD code = GetLastError();
        std::string message = "Cannot start " + program;
        if (!options.working_directory.empty()) {
            message += " in " + options.working_directory;
        }
        throw RunError(message + ": " + win32::error_text(code));
    }
    started.process = Handle(info.hProcess);
    Handle thread(info.hThread);
    started.pid = info.dwProcessId;
    // In the job before it runs a single instruction, so that every process it starts is in the
    // job too and a cancel can end the whole tree.
    if (!AssignProcessToJobObject(started.job.get(), started.process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(started.process.get(), 1);
        throw RunError("Cannot start " + program + ": " + win32::error_text(code));
    }
    ResumeThread(thread.get());
    started.out = std::move(out_pipe.read_end);
    started.err = std::move(err_pipe.read_end);
    return started;
}

int exit_status_of(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        throw RunError("Cannot read the exit status of a child: " + win32::error_text(GetLastError()));
    }
    return static_cast<int>(code);
}

// The state a started child shares with the threads that drain its pipes.
struct ChildState {
    Handle process;
    Handle job;
    DWORD pid = 0;
    bool own_process_group = false;
    Handle out_pipe;
    Handle err_pipe;
    detail::OutputBuffer out;
    detail::OutputBuffer err;
    std::exception_ptr out_error;
    std::exception_ptr err_error;
    std::atomic<int> open_streams{0};
    std::thread out_reader;
    std::thread err_reader;
};

std::thread start_reader(const std::shared_ptr<ChildState>& state, bool error_stream) {
    return std::thread([raw = state.get(), error_stream] {
        try {
            if (error_stream) {
                read_to_end(raw->err_pipe.get(), raw->err);
            } else {
                read_to_end(raw->out_pipe.get(), raw->out);
            }
        } catch (...) {
            (error_stream ? raw->err_error : raw->out_error) = std::current_exception();
        }
        --raw->open_streams;
    });
}

class Win32Child final : public ChildHandle {
  public:
    Win32Child(Started started, Args args, const RunOptions& options)
        : state_(std::make_shared<ChildState>()), args_(std::move(args)) {
        state_->process = std::move(started.process);
        state_->job = std::move(started.job);
        state_->pid = started.pid;
        state_->own_process_group = options.new_process_group;
        if (!started.out) {
            return; // discarded or inherited: nothing to read
        }
        state_->out_pipe = std::move(started.out);
        state_->err_pipe = std::move(started.err);
        state_->open_streams = 2;
        state_->out_reader = start_reader(state_, false);
        state_->err_reader = start_reader(state_, true);
    }

    Win32Child(const Win32Child&) = delete;
    Win32Child& operator=(const Win32Child&) = delete;

    ~Win32Child() override {
        if (!state_->out_reader.joinable() && !state_->err_reader.joinable() &&
            WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0) {
            return;
        }
        // Never blocks the owner: a helper waits for the child to end before the job is closed,
        // since closing it would end the child.
        std::thread([state = state_] {
            if (state->out_reader.joinable()) {
                state->out_reader.join();
            }
            if (state->err_reader.joinable()) {
                state->err_reader.join();
            }
            WaitForSingleObject(state->process.get(), INFINITE);
        }).detach();
    }

    std::optional<int> poll() override {
        const std::lock_guard lock(mutex_);
        if (WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(state_->process.get(), &code);
        return static_cast<int>(code);
    }

    bool finished() override { return poll() && state_->open_streams == 0; }

    void cancel() override {
        if (finished()) {
            return;
        }
        const std::lock_guard lock(mutex_);
        // The console event reaches nothing in a new process group and killing cmd.exe would
        // leave its node.exe running, so the whole job is ended after the event: every process
        // the child started, also one that holds its output after the child itself has ended, or
        // one started detached in a group of its own, since none may leave the job.
        if (state_->own_process_group && WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, state_->pid);
        }
        if (!TerminateJobObject(state_->job.get(), 1)) {
            throw RunError("Cannot stop the child: " + win32::error_text(GetLastError()));
        }
    }

    RunResult collect() override {
        if (state_->out_reader.joinable()) {
            state_->out_reader.join();
        }
        if (state_->err_reader.joinable()) {
            state_->err_reader.join();
        }
        WaitForSingleObject(state_->process.get(), INFINITE);
        RunResult result;
        result.exit_status = exit_status_of(state_->process.get());
        for (const auto& error : {state_->out_error, state_->err_error}) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
        result.out = decode_output(state_->out.take(), args_);
        result.err = decode_output(state_->err.take(), args_);
        exit_status_ = result.exit_status;
        return result;
    }

    int exit_status() const override { return exit_status_; }

  private:
    std::shared_ptr<ChildState> state_;
    std::mutex mutex_;
    Args args_;
    int exit_status_ = -1;
};

} // namespace

namespace detail {

bool is_executable_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string platform_encoding_name() {
    return "code page " + std::to_string(GetACP());
}

} // namespace detail

std::optional<std::string> decode_platform_strict(std::string_view bytes) {
    if (bytes.empty()) {
        return std::string();
    }
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        wide.data(), size);
    return to_utf8(wide.data(), wide.size());
}

namespace detail {

std::unique_ptr<ChildHandle> start_child(const Args& args, const RunOptions& options) {
    return std::make_unique<Win32Child>(spawn_child(args, options), args, options);
}

} // namespace detail

} // namespace zv::platform
