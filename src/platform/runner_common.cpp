/*
 * Checks arguments, starts children, waits for them and turns their output into text. The start
 * functions here go through start_checked, which rejects NUL bytes before detail::start_child sees
 * the arguments. OutputBuffer gathers raw bytes in chunks and joins them once; decode_output makes
 * UTF-8 with '\n' line ends out of a whole byte string, so no character is split between two
 * reads. find_executable does the PATH search behind resolve_program, and join_command_line
 * renders arguments for the log with the API key masked.
 */
#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "platform/utf8.hpp"
#include "platform/windows_cmd_line.hpp"
#include "runner_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zv::platform {

namespace {

constexpr std::string_view API_KEY_SWITCH = "--apiKey";

// The end of the run of bytes that are not UTF-8 starting at from: the next byte that is ASCII or
// starts a whole, valid sequence.
std::size_t end_of_ill_formed_run(std::string_view bytes, std::size_t from) {
    std::size_t end = from;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) {
        const Utf8Sequence sequence = first_utf8_sequence(bytes.substr(end));
        if (sequence.kind == Utf8Sequence::complete) {
            break;
        }
        // Relies on a length of at least 1 for a sequence that is not complete; with 0 the loop
        // would never end.
        end += sequence.length;
    }
    return end;
}

// UTF-8 as it is; each run of other bytes in the platform's encoding where that reads it, else
// replaced. replaced tells whether anything was.
std::string decode_with_fallback(std::string_view bytes, bool& replaced) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0;;) {
        const std::size_t valid_end = valid_utf8_end(bytes, i);
        text.append(bytes.substr(i, valid_end - i));
        i = valid_end;
        // The only way out of the loop, reached at once for empty input and also after a run that
        // ends the text.
        if (i == bytes.size()) {
            return text;
        }
        // For "caf\xE9!" i is 3 and end is 4: the run is the single byte 0xE9, and where the
        // platform's encoding is Windows-1252 it becomes "é" before the scan goes on at '!'.
        const std::size_t end = end_of_ill_formed_run(bytes, i);
        const std::string_view run = bytes.substr(i, end - i);
        if (auto decoded = decode_platform_strict(run)) {
            text += *decoded;
            i = end;
            continue;
        }
        // In a double-byte code page the run may end in a lead byte whose second byte is ASCII.
        if (end < bytes.size()) {
            if (auto decoded = decode_platform_strict(bytes.substr(i, end - i + 1))) {
                text += *decoded;
                // The borrowed ASCII byte is used up as well, or it would appear twice. In Shift
                // JIS the bytes 0x83 0x5C are one character, though the run holds 0x83 alone.
                i = end + 1;
                continue;
            }
        }
        text += decode_utf8_replace(run);
        replaced = true;
        i = end;
    }
}

} // namespace

namespace detail {

// Gives the free tail of the last chunk, which is never empty. A used of 0 means either that the
// last chunk is full or that a new one is still untouched, and the chunk count tells them apart:
// if CHUNK_SIZE were 100 and total_ 200, two chunks call for a third, while three mean the third
// is waiting. Calls without a commit between them return the same space.
std::span<char> OutputBuffer::next_space() {
    const std::size_t used = total_ % CHUNK_SIZE;
    if (used == 0 && total_ / CHUNK_SIZE == chunks_.size()) {
        // Not filled with zeros first: the reads fill it.
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(CHUNK_SIZE));
    }
    return {chunks_.back().get() + used, CHUNK_SIZE - used};
}

// count must not exceed the space next_space last returned: take copies total_ bytes and trusts
// that they were written.
void OutputBuffer::commit(std::size_t count) {
    total_ += count;
}

std::string OutputBuffer::take() {
    std::string bytes;
    bytes.reserve(total_);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        // Full chunks give CHUNK_SIZE bytes, the last one the rest: 250 bytes in chunks of 100
        // would be 100, 100 and 50. Each chunk is freed once copied, so the output is not held
        // twice to the end.
        bytes.append(chunks_[i].get(), std::min(CHUNK_SIZE, total_ - i * CHUNK_SIZE));
        chunks_[i].reset();
    }
    chunks_.clear();
    total_ = 0;
    return bytes;
}

bool is_bare_name(std::string_view name) {
#ifdef _WIN32
    return name.find_first_of("/\\:") == std::string_view::npos;
#else
    return name.find('/') == std::string_view::npos;
#endif
}

std::string resolve_program(const std::string& name) {
    if (name.empty()) {
        throw RunError("Cannot start a child: the command is empty");
    }
    if (!is_bare_name(name)) {
        // A name with a path in it is returned as it stands, without a look at whether the file
        // exists.
        return name;
    }
    if (auto found = find_executable(name)) {
        return *found;
    }
    throw RunError("Cannot start " + name + ": not found on PATH");
}

} // namespace detail

std::string decode_output(std::string bytes, const Args& args) {
    if (is_valid_utf8(bytes)) {
        return normalize_line_ends(std::move(bytes));
    }
    bool replaced = false;
    std::string text = decode_with_fallback(bytes, replaced);
    if (replaced) {
        const std::string encoding = detail::platform_encoding_name();
        // One warning for the whole output, however many runs were replaced. The encoding is named
        // only when it differs from UTF-8, which the message already mentions.
        log_line("[WARN] Output of " + join_command_line(args) + " is not valid UTF-8" +
                 (encoding == "UTF-8" ? "" : " nor " + encoding) + "; undecodable bytes replaced");
    }
    return normalize_line_ends(std::move(text));
}

std::string normalize_line_ends(std::string text) {
    const void* found = std::memchr(text.data(), '\r', text.size());
    if (found == nullptr) {
        return text;
    }
    const auto first = text.begin() + (static_cast<const char*>(found) - text.data());
    // Compacts in place: the text only gets shorter.
    auto out = first;
    for (auto in = first; in != text.end(); ++in) {
        if (*in == '\r') {
            *out++ = '\n';
            // A "\r\n" pair gives one line end and a lone '\r' gives one too: "a\r\r\nb" becomes
            // "a\n\nb".
            if (in + 1 != text.end() && *(in + 1) == '\n') {
                ++in;
            }
        } else {
            *out++ = *in;
        }
    }
    text.erase(out, text.end());
    return text;
}

std::optional<RunResult> collect_unless_cancelled(ChildHandle& child, const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds interval, const CancelLog& log) {
    // Watches the end of the output too: a grandchild may hold it long after the child has ended.
    while (!child.finished()) {
        // Looked at only while the child is unfinished, so a child that has already finished is
        // collected even if a cancel was requested. A request may wait up to one interval before
        // it is seen.
        if (cancel) {
            log_line(log.requested);
            try {
                child.cancel();
            } catch (const std::exception& e) {
                // A failed cancel is logged and not thrown on, so the caller still gets the empty
                // result that means cancelled.
                log_line(log.failure_prefix + e.what());
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(interval);
    }
    return child.collect();
}

unsigned long windows_creation_flags(const RunOptions& options) {
    constexpr unsigned long NO_WINDOW = 0x08000000;         // CREATE_NO_WINDOW
    constexpr unsigned long NEW_PROCESS_GROUP = 0x00000200; // CREATE_NEW_PROCESS_GROUP
    return NO_WINDOW | (options.new_process_group ? NEW_PROCESS_GROUP : 0);
}

namespace {

// Arguments reach a child as C strings, which end at their first NUL: the POSIX child would get
// the argument cut short and act on another name, so no platform starts one.
std::unique_ptr<ChildHandle> start_checked(const Args& args, const RunOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos) {
            // at(0) cannot throw here, since the loop runs only when there are arguments. The name
            // is cut at its own NUL to keep that byte out of the message.
            const std::string& program = args.at(0);
            throw RunError("Cannot start " + program.substr(0, program.find('\0')) + ": " +
                           (i == 0 ? std::string("its name") : "its argument " + std::to_string(i)) +
                           " holds a NUL character, which a child cannot receive");
        }
    }
    return detail::start_child(args, options);
}

} // namespace

std::unique_ptr<ChildHandle> popen_zv(const Args& args, const RunOptions& options) {
    RunOptions piped = options;
    // Overrides whatever output mode the caller chose; the other options pass through unchanged.
    piped.output = OutputMode::capture;
    return start_checked(args, piped);
}

RunResult run_zv(const Args& args, const RunOptions& options) {
    // The temporary handle lives until collect has returned.
    return start_checked(args, options)->collect();
}

RunResult run_direct(const Args& args, const std::string& working_directory) {
    RunOptions options;
    options.working_directory = working_directory;
    return run_zv(args, options);
}

RunResult run_startup(const Args& args, OutputMode output) {
    RunOptions options;
    options.output = output;
    return run_zv(args, options);
}

std::string quote_posix_argument(std::string_view arg) {
    static constexpr std::string_view PLAIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789@%+=:,./_-";
    // An empty argument is not plain: it must show as '' or it would vanish from the line. Bytes
    // from 0x80 up count as plain, which keeps UTF-8 names readable.
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || PLAIN.find(c) != std::string_view::npos;
    });
    if (plain) {
        return std::string(arg);
    }
    std::string quoted = "'";
    for (const char c : arg) {
        // A quote cannot stand inside single quotes: the quoted text ends, an escaped quote follows.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string join_command_line(const Args& args) {
    std::string line;
    bool hide_next = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        if (hide_next) {
            line += "***";
        } else {
#ifdef _WIN32
            line += shown_windows_argument(args[i]);
#else
            line += quote_posix_argument(args[i]);
#endif
        }
        // Set after the argument is written, so the switch itself stays visible and the value
        // after it is masked: "--apiKey", "k1" shows as --apiKey ***.
        hide_next = args[i] == API_KEY_SWITCH;
    }
    return line;
}

std::optional<std::string> find_executable(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> candidates;
#ifdef _WIN32
    std::string extensions = environment_variable("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return text;
    };
    std::vector<std::string> extension_list;
    for (std::size_t start = 0; start <= extensions.size();) {
        // Without a further ';' find gives npos, which min turns into the end of the text; start
        // then passes the size and the loop ends. Empty entries are dropped.
        const std::size_t end = std::min(extensions.find(';', start), extensions.size());
        if (end > start) {
            extension_list.push_back(extensions.substr(start, end - start));
        }
        start = end + 1;
    }
    const std::size_t dot = name.rfind('.');
    const bool has_known_extension =
        dot != std::string::npos &&
        std::any_of(extension_list.begin(), extension_list.end(),
                    [&](const auto& ext) { return lower(ext) == lower(name.substr(dot)); });
    // "tool.exe" is tried as it is, while "tool.1" has no listed extension and becomes
    // "tool.1.COM" and so on, in PATHEXT order.
    if (has_known_extension) {
        candidates.push_back(name);
    } else {
        for (const auto& ext : extension_list) {
            candidates.push_back(name + ext);
        }
    }
    constexpr char separator = '\\';
#else
    candidates.push_back(name);
    constexpr char separator = '/';
#endif
    if (!detail::is_bare_name(name)) {
        for (const auto& candidate : candidates) {
            if (detail::is_executable_file(candidate)) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    const std::string path = environment_variable("PATH").value_or("");
    // The <= lets a trailing separator yield a last, empty entry: for "/usr/bin:" the second round
    // starts at 9, the size, and on POSIX searches the working folder. An unset or empty PATH
    // gives one such entry as well.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(PATH_LIST_SEPARATOR, start), path.size());
        std::string folder = path.substr(start, end - start);
        // Moved on before the checks below, because a continue would otherwise repeat the same
        // entry for ever.
        start = end + 1;
#ifdef _WIN32
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) {
            continue;
        }
#else
        // An empty entry stands for the working folder.
        if (folder.empty()) {
            folder.push_back('.');
        }
#endif
        if (folder.back() != '/' && folder.back() != separator) {
            folder += separator;
        }
        // Every candidate is tried in one folder before the next, so an earlier folder wins over
        // an earlier extension.
        for (const auto& candidate : candidates) {
            if (detail::is_executable_file(folder + candidate)) {
                return folder + candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace zv::platform
