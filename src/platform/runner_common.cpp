#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "runner_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace zv::platform {

#ifdef _WIN32
const std::optional<StartupInfo> STARTUPINFO = StartupInfo{};
#else
const std::optional<StartupInfo> STARTUPINFO = std::nullopt;
#endif

const RunOptions SUBP_COMMON_RUN{
    Encoding::utf8_replace, STARTUPINFO, CREATE_NO_WINDOW, OutputMode::capture, {}};
const RunOptions SUBP_COMMON_POPEN{Encoding::utf8_replace, STARTUPINFO, 0, OutputMode::capture, {}};

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view API_KEY_SWITCH = "--apiKey";

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0 when there is none. For an
// ill-formed one, maximal_subpart receives how many bytes to replace by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t& maximal_subpart) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    maximal_subpart = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            maximal_subpart = i;
            return 0;
        }
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            maximal_subpart = i;
            return 0;
        }
    }
    return length;
}

} // namespace

namespace detail {

std::span<char> ByteBuffer::next_space() {
    constexpr std::size_t FIRST_BLOCK = 16 * 1024;
    constexpr std::size_t LARGEST_BLOCK = 8 * 1024 * 1024;
    if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
        const std::size_t size =
            blocks_.empty() ? FIRST_BLOCK : std::min(blocks_.back().size * 2, LARGEST_BLOCK);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
        if (size == LARGEST_BLOCK) {
            prefer_huge_pages(blocks_.back().data.get(), size);
        }
    }
    Block& tail = blocks_.back();
    return {tail.data.get() + tail.used, tail.size - tail.used};
}

void ByteBuffer::commit(std::size_t count) {
    blocks_.back().used += count;
    total_ += count;
}

std::string ByteBuffer::take() {
    std::string bytes;
    bytes.reserve(total_);
    prefer_huge_pages(bytes.data(), total_);
    for (auto& block : blocks_) {
        bytes.append(block.data.get(), block.used);
        block.data.reset();
    }
    blocks_.clear();
    total_ = 0;
    return bytes;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII, by far the most common output, is passed over eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof(word));
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= bytes.size()) {
            break;
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(bytes.substr(i), subpart);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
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
        return name;
    }
    if (auto found = find_executable(name)) {
        return *found;
    }
    throw RunError("Cannot start " + name + ": not found on PATH");
}

} // namespace detail

std::string decode_utf8_replace(std::string_view bytes) {
    if (detail::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t subpart = 0;
        const std::size_t length = utf8_sequence_length(bytes.substr(i), subpart);
        if (length == 0) {
            text += REPLACEMENT_CHARACTER;
            i += subpart;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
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
    while (!child.poll()) {
        if (cancel) {
            log_line(log.requested);
            try {
                child.cancel();
            } catch (const std::exception& e) {
                log_line(log.failure_prefix + e.what());
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(interval);
    }
    return child.collect();
}

std::string decode_child_output(std::string bytes, Encoding encoding, const Args& args) {
    if (encoding == Encoding::utf8_replace) {
        if (detail::is_valid_utf8(bytes)) {
            return normalize_line_ends(std::move(bytes));
        }
        return normalize_line_ends(decode_utf8_replace(bytes));
    }
    if (auto text = decode_platform_strict(bytes)) {
        return normalize_line_ends(std::move(*text));
    }
    log_line("[WARN] Output of " + join_command_line(args) + " is not valid " +
             detail::platform_encoding_name() + "; undecodable bytes replaced");
    return normalize_line_ends(decode_utf8_replace(bytes));
}

RunResult run_direct(const Args& args, const std::string& working_directory) {
    RunOptions options = SUBP_COMMON_RUN;
    options.encoding = Encoding::platform_strict;
    options.working_directory = working_directory;
    return run_zv(args, options);
}

RunResult run_batch(const Args& args) {
    RunOptions options = SUBP_COMMON_RUN;
    options.creation_flags = 0;
    options.encoding = Encoding::platform_strict;
    return run_zv(args, options);
}

RunResult run_startup(const Args& args, OutputMode output) {
    RunOptions options = SUBP_COMMON_RUN;
    options.encoding = Encoding::platform_strict;
    options.output = output;
    return run_zv(args, options);
}

RunOptions upload_popen_options() {
    RunOptions options = SUBP_COMMON_POPEN;
    options.creation_flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    return options;
}

std::string join_command_line(const Args& args) {
    std::string line;
    bool hide_next = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        const std::string& arg = args[i];
        if (hide_next) {
            line += "***";
        } else if (arg.find(' ') != std::string::npos) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
        hide_next = arg == API_KEY_SWITCH;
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
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(PATH_LIST_SEPARATOR, start), path.size());
        std::string folder = path.substr(start, end - start);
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
        for (const auto& candidate : candidates) {
            if (detail::is_executable_file(folder + candidate)) {
                return folder + candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace zv::platform
