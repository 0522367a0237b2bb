#pragma once

// Starting, awaiting and cancelling child processes. Every child is started from an argument
// vector (UTF-8 texts, the first naming the executable); nothing is ever handed to a shell.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

using Args = std::vector<std::string>;

// A child could not be started, or its output could not be read.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class OutputMode {
    capture, // both streams read while the child runs and returned whole
    discard, // both streams to the null device
    inherit, // both streams go to this process's own
};

// How a child is started. Every child starts hidden and without a console window of its own (on
// Windows: the start-up record's SW_HIDE and CREATE_NO_WINDOW). Its output is decoded alike (see
// decode_output), whatever the options.
struct RunOptions {
    OutputMode output = OutputMode::capture;
    std::string working_directory; // empty: the process's own
    // Windows: CREATE_NEW_PROCESS_GROUP, as the uploads start their children. Elsewhere every child
    // has a process group of its own anyway.
    bool new_process_group = false;
};

// The Windows creation flags of a child started with these options.
unsigned long windows_creation_flags(const RunOptions& options);

struct RunResult {
    int exit_status = -1;
    std::string out; // decoded, CR LF and CR turned into LF
    std::string err;
};

// Every start refuses an argument that holds a NUL character with a RunError that names the
// program and the argument's place (not its text, which may be a key), before anything starts.
// On Linux every child is killed when the program ends, however it ends (PR_SET_PDEATHSIG); on
// Windows every child is in a Job Object that ends it when the program's handle to it closes.

// Blocking run: popen_zv's start, with the output as the options say, then collect(). Discarded
// or inherited output leaves both texts empty. Throws RunError when the executable cannot be
// started.
RunResult run_zv(const Args& args, const RunOptions& options = {});

// The direct blocking run, in the given working folder.
RunResult run_direct(const Args& args, const std::string& working_directory = {});

// The start-up runs of the prerequisite check.
RunResult run_startup(const Args& args, OutputMode output);

// A started child. Both streams are drained into memory while it runs, so it never blocks on a
// full pipe whatever the caller does meanwhile.
class ChildHandle {
  public:
    virtual ~ChildHandle() = default;
    // The exit status once the child has ended, nothing while it runs.
    virtual std::optional<int> poll() = 0;
    // True once the child has ended and whatever it started has closed its output too, so that
    // collect() returns at once.
    virtual bool finished() = 0;
    // Nothing when the child and its output have ended. Otherwise asks the child and every process
    // it started to stop, even when the child itself has ended but something of it still holds its
    // output, stops reading, and ends what is left after a short grace. Does not wait. Throws
    // RunError when the request cannot be sent.
    virtual void cancel() = 0;
    // Waits for the end of the child and of its output, and returns everything the child wrote.
    virtual RunResult collect() = 0;
    virtual int exit_status() const = 0; // valid after collect()
};

// Starts a child with both streams piped, whatever options.output says. Throws RunError when it
// cannot be started.
std::unique_ptr<ChildHandle> popen_zv(const Args& args, const RunOptions& options = {});

// What a cancelled wait writes to the log: the line when the request is seen, and the prefix of
// the line that reports a failure to send it.
struct CancelLog {
    std::string requested;
    std::string failure_prefix;
};

// Polls a started child every interval until it and its output have ended, and returns everything
// it wrote. When cancel is set first, cancels the child (a failure to send is logged, not raised)
// and returns nothing without waiting for it.
std::optional<RunResult> collect_unless_cancelled(ChildHandle& child, const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds interval, const CancelLog& log);

// One argument as a POSIX shell reads it back: as it is when it holds only letters, digits,
// characters outside ASCII and @%+=:,./_-; else in single quotes, each ' written as '\''.
std::string quote_posix_argument(std::string_view arg);

// Display form for diagnostic lines: the command line that would run the same child by hand, each
// element quoted as the platform's command line needs it (on Windows the C runtime's rules, see
// shown_windows_argument; elsewhere quote_posix_argument); the element after --apiKey is shown as
// ***.
std::string join_command_line(const Args& args);

// Search-path lookup of a bare name (with PATHEXT on Windows). Nothing when not found.
std::optional<std::string> find_executable(const std::string& name);

// What a child wrote, as text. The CLI is a Node program and writes UTF-8 to pipes on every
// platform, so the bytes are read as UTF-8; only bytes that are not valid UTF-8 are read in the
// platform's encoding, and what that cannot read either becomes U+FFFD, with a [WARN] line that
// names the command. CR LF and lone CR become LF. Never fails.
std::string decode_output(std::string bytes, const Args& args);

// Strict decoding into UTF-8 from the locale's codeset (POSIX) or the ANSI code page (Windows).
// Nothing when the bytes are not valid in it.
std::optional<std::string> decode_platform_strict(std::string_view bytes);

// CR LF and lone CR become LF.
std::string normalize_line_ends(std::string text);

} // namespace zv::platform
