/*
 * Prepares state for a test and undoes it again, and asks the operating system what other programs
 * left behind or still do. A temporary folder, a changed environment variable and the thread that
 * frees FIFO readers are each tied to an object whose destructor ends them, so that object must
 * outlive the code relying on it. The environment belongs to the whole process, and child
 * processes started meanwhile inherit it. Process, file time and access checks have separate
 * Windows and POSIX code.
 */
#include "common/test_env.hpp"

#include "platform/environment.hpp"
#include "platform/folders.hpp"
#include "platform/proc_stat.hpp"
#include "platform/runner.hpp"
#include "platform/text.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::test {

TempFolder::TempFolder() {
    std::random_device random;
    // create_directories accepts a folder that already exists, so it is the two random numbers
    // that make the folder fresh and keep test programs running side by side apart.
    path_ = fs::temp_directory_path() / ("zv-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // An exception leaving a destructor would end the test program, so an error reported here is
    // dropped.
    std::error_code ignored;
    platform::remove_tree(path_, ignored);
}

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    // No value and an empty value differ: the first removes the variable, the second is passed on
    // to be set as it is.
    if (value) {
        platform::set_environment_variable(name.c_str(), *value);
        return;
    }
#ifdef _WIN32
    // An empty value removes the variable.
    _wputenv_s(from_utf8(name).wstring().c_str(), L"");
#else
    ::unsetenv(name.c_str());
#endif
}

} // namespace

// old_ is read through name_ because the parameter has been moved from by then; this needs name_
// declared before old_ in the class. Both are ready before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(platform::environment_variable(name_.c_str())) {
    set_variable(name_, value);
}

// Two objects for the same variable must go in reverse order of their creation, as locals do, or
// the value left at the end is not the first one.
ScopedEnv::~ScopedEnv() {
    set_variable(name_, old_);
}

fs::path from_utf8(const std::string& text) {
    return platform::utf8_path(text);
}

std::string to_utf8(const fs::path& path) {
    return platform::path_text(path);
}

std::string built_program(const std::string& path) {
    std::string out = path;
#ifdef _WIN32
    // "/build/zv" becomes "Z:\build\zv"; a path that already has a drive, such as "C:/build/zv",
    // only gets its slashes turned.
    if (!out.empty() && out.front() == '/') {
        out = "Z:" + out;
    }
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return out;
}

std::string test_instance() {
    return built_program(ZV_TEST_INSTANCE_PATH);
}

void run_at_once(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::unique_ptr<platform::ChildHandle>> started;
    for (const auto& command : commands)
        started.push_back(platform::popen_zv(command));
    // Waiting begins only after the last start; collecting in the first loop would run the
    // commands one after another. EXPECT_EQ does not leave the function, so the children after a
    // failed one are still collected.
    for (std::size_t i = 0; i < started.size(); ++i) {
        const platform::RunResult result = started[i]->collect();
        EXPECT_EQ(result.exit_status, 0) << platform::join_command_line(commands[i]) << ": " << result.err;
    }
}

bool process_runs(long pid) {
#ifdef _WIN32
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing. Its handle is signalled once it ends, and a wait of 0 ms asks for that
    // without blocking.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    const auto stat = platform::read_proc_stat(static_cast<pid_t>(pid));
    // A zombie keeps its process entry until its parent reaps it, hence the second condition.
    return stat && !stat->zombie;
#endif
}

void write_file(const fs::path& path, const std::string& content) {
    // A bare file name has an empty parent path, which is no folder to create.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open is caught here too, as the stream stays in its failed state through the write.
    if (!out) {
        throw std::runtime_error("cannot write " + to_utf8(path));
    }
}

// A file that cannot be opened reads as an empty text, not as an error; FakeCli counts on this for
// files that no call has written yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_age(const fs::path& path, std::chrono::seconds age) {
#ifdef _WIN32
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened this way. The full sharing mode
    // lets the call succeed beside other handles that are open.
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + to_utf8(path) + " to set its time");
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME holds the time in two 32-bit halves; the subtraction is done on the joined 64 bits
    // so that it borrows across them. An age of 60 s takes off 600000000 units.
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000ULL; // in 100 ns
    const FILETIME written{time.LowPart, time.HighPart};
    const bool set = SetFileTime(handle, nullptr, nullptr, &written) != 0;
    CloseHandle(handle);
    if (!set) {
        throw std::runtime_error("cannot set the time of " + to_utf8(path));
    }
#else
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
#endif
}

#ifdef _WIN32

::testing::AssertionResult owner_only_access(const fs::path& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return ::testing::AssertionFailure() << "cannot open the process token";
    }
    std::vector<BYTE> user(256);
    DWORD size = 0;
    const bool got_user =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    if (!got_user) {
        return ::testing::AssertionFailure() << "cannot read the current user";
    }
    // The SID lies in the same buffer behind the TOKEN_USER, so user must live as long as user_sid
    // is compared.
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    BYTE system_sid[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system_sid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size);

    // dacl will point into descriptor: only the descriptor is freed, and not before the last entry
    // has been looked at.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return ::testing::AssertionFailure() << "cannot read the access list of " << path.string();
    }
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // A missing list grants everyone full access, while a list without entries grants nobody any;
    // the latter ends at the check of owner_entries.
    if (dacl == nullptr) {
        result = ::testing::AssertionFailure() << "no access list: everyone is let in";
    } else {
        int owner_entries = 0;
        for (DWORD i = 0; i < dacl->AceCount && result; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) {
                result = ::testing::AssertionFailure() << "cannot read entry " << i;
            } else if (static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                // The SID is stored inside the entry and starts at SidStart, so the address of
                // that field is the SID. Entries of other types, such as denials, are passed over.
                PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
                if (EqualSid(sid, user_sid)) {
                    ++owner_entries;
                } else if (!EqualSid(sid, system_sid)) {
                    result = ::testing::AssertionFailure() << "entry " << i << " lets someone else in";
                }
            }
        }
        // Testing result first keeps the message of an earlier failure.
        if (result && owner_entries == 0) {
            result = ::testing::AssertionFailure() << "not even the owner is let in";
        }
    }
    LocalFree(descriptor);
    return result;
}

#else

void make_fifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
    }
}

FifoRelease::FifoRelease(std::vector<fs::path> fifos, std::chrono::milliseconds timeout)
    : fifos_(std::move(fifos)) {
    // The thread uses the members through this, so it starts in the body, when they are all
    // initialised.
    thread_ = std::thread([this, timeout] {
        const auto release_at = std::chrono::steady_clock::now() + timeout;
        while (!stop_) {
            if (std::chrono::steady_clock::now() >= release_at) {
                for (const fs::path& fifo : fifos_) {
                    // A regular file put in its place opens too, but nothing can be waiting on it.
                    struct stat info {};
                    if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
                        continue;
                    }
                    // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when nobody is
                    // opening it or has it open for reading. A descriptor therefore shows that a
                    // reader was there, and only then is released_ set.
                    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        released_ = true;
                        ::close(fd);
                    }
                }
            }
            // The short sleep also limits how long the destructor waits for the loop to see stop_.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

FifoRelease::~FifoRelease() {
    // Set before the join, which would otherwise never return; destroying a thread that is still
    // joinable would end the program.
    stop_ = true;
    thread_.join();
}

#endif

} // namespace zv::test
