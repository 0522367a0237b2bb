#include "platform/environment.hpp"
#include "platform/log.hpp"
#include "platform/runner.hpp"
#include "runner_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zv::platform {

#ifdef _WIN32
const std::optional<StartupInfo> STARTUPINFO = StartupInfo{};
#else
const std::optional<StartupInfo> STARTUPINFO = std::nullopt;
#endif

const RunOptions SUBP_COMMON_RUN{STARTUPINFO, CREATE_NO_WINDOW, OutputMode::capture, {}};
const RunOptions SUBP_COMMON_POPEN{STARTUPINFO, 0, OutputMode::capture, {}};

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view API_KEY_SWITCH = "--apiKey";

enum class Sequence {
    complete,   // a whole, valid sequence
    cut_short,  // a valid start that the bytes end in
    ill_formed, // not UTF-8
};

// What the bytes start with; their first byte is not ASCII. length is that of the whole sequence,
// of the valid start, or of the maximal ill-formed part that one U+FFFD replaces.
struct SequenceCheck {
    Sequence kind;
    std::size_t length;
};

SequenceCheck check_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return {Sequence::ill_formed, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return {Sequence::cut_short, i};
        }
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (byte(i) < lo || byte(i) > hi) {
            return {Sequence::ill_formed, i};
        }
    }
    return {Sequence::complete, length};
}

// The index of the first byte from the given one on that is not ASCII, or the size. Plain ASCII,
// by far the most common output, is passed over 64 bytes at a time. When carriage_return is given,
// it is set if a CR lies in the bytes passed over.
std::size_t skip_ascii(std::string_view bytes, std::size_t from, bool* carriage_return = nullptr) {
    const char* data = bytes.data();
    std::size_t i = from;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i cr = _mm_set1_epi8('\r');
    while (i + 64 <= bytes.size()) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
            break;
        }
        if (carriage_return != nullptr && !*carriage_return) {
            const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)),
                                               _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(d, cr)));
            *carriage_return = _mm_movemask_epi8(found) != 0;
        }
        i += 64;
    }
#endif
    while (i < bytes.size() && static_cast<unsigned char>(data[i]) < 0x80) {
        if (carriage_return != nullptr && data[i] == '\r') {
            *carriage_return = true;
        }
        ++i;
    }
    return i;
}

// The end of the run of bytes that are not UTF-8 starting at from: the next byte that is ASCII or
// starts a whole, valid sequence.
std::size_t end_of_ill_formed_run(std::string_view bytes, std::size_t from) {
    std::size_t end = from;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) {
        const SequenceCheck sequence = check_sequence(bytes.substr(end));
        if (sequence.kind == Sequence::complete) {
            break;
        }
        end += sequence.length;
    }
    return end;
}

// Appends the UTF-8 of bytes from i on to text up to the first ill-formed sequence, and returns
// where that begins (the size of bytes when there is none).
std::size_t append_valid_utf8(std::string_view bytes, std::size_t i, std::string& text) {
    while (i < bytes.size()) {
        const std::size_t ascii_end = skip_ascii(bytes, i);
        text.append(bytes.substr(i, ascii_end - i));
        i = ascii_end;
        if (i == bytes.size()) {
            break;
        }
        const SequenceCheck sequence = check_sequence(bytes.substr(i));
        if (sequence.kind != Sequence::complete) {
            break;
        }
        text.append(bytes.substr(i, sequence.length));
        i += sequence.length;
    }
    return i;
}

// UTF-8 as it is; each run of other bytes in the platform's encoding where that reads it, else
// replaced. replaced tells whether anything was.
std::string decode_with_fallback(std::string_view bytes, bool& replaced) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = append_valid_utf8(bytes, 0, text); i < bytes.size();
         i = append_valid_utf8(bytes, i, text)) {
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
                i = end + 1;
                continue;
            }
        }
        text += decode_utf8_replace(run);
        replaced = true;
        i = end;
    }
    return text;
}

} // namespace

namespace detail {

void OutputCheck::feed(std::string_view piece) {
    if (!valid_) {
        carriage_return_ = carriage_return_ || std::memchr(piece.data(), '\r', piece.size()) != nullptr;
        return;
    }
    std::size_t i = 0;
    while (pending_size_ > 0 && i < piece.size()) {
        pending_[pending_size_++] = piece[i++];
        const SequenceCheck sequence = check_sequence({pending_, pending_size_});
        if (sequence.kind == Sequence::complete) {
            pending_size_ = 0;
        } else if (sequence.kind == Sequence::ill_formed) {
            // The byte that broke the sequence may be a CR.
            valid_ = false;
            feed(piece.substr(i - 1));
            return;
        }
    }
    while (i < piece.size()) {
        i = skip_ascii(piece, i, &carriage_return_);
        if (i == piece.size()) {
            break;
        }
        const SequenceCheck sequence = check_sequence(piece.substr(i));
        if (sequence.kind == Sequence::complete) {
            i += sequence.length;
        } else if (sequence.kind == Sequence::cut_short) {
            pending_size_ = piece.size() - i;
            std::memcpy(pending_, piece.data() + i, pending_size_);
            return;
        } else {
            valid_ = false;
            feed(piece.substr(i));
            return;
        }
    }
}

ByteBuffer::~ByteBuffer() {
    for (auto& block : blocks_) {
        release_block(block);
    }
}

std::span<char> ByteBuffer::next_space() {
    // Most outputs fit the first block; one that does not is likely large.
    constexpr std::size_t FIRST_BLOCK = 64 * 1024;
    constexpr std::size_t SECOND_BLOCK = 2 * 1024 * 1024;
    constexpr std::size_t LARGEST_BLOCK = 64 * 1024 * 1024;
    if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
        const std::size_t size =
            blocks_.empty() ? FIRST_BLOCK : std::clamp(blocks_.back().size * 2, SECOND_BLOCK, LARGEST_BLOCK);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back(allocate_block(size, total_));
    }
    Block& tail = blocks_.back();
    prepare_room(tail);
    return {tail.data + tail.used, tail.ready - tail.used};
}

void ByteBuffer::commit(std::size_t count) {
    Block& tail = blocks_.back();
    check_.feed({tail.data + tail.used, count});
    tail.used += count;
    total_ += count;
}

Collected ByteBuffer::take() {
    Collected collected{join_blocks(blocks_, total_), check_.valid_utf8(), check_.has_carriage_return()};
    total_ = 0;
    check_ = OutputCheck();
    return collected;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while ((i = skip_ascii(bytes, i)) < bytes.size()) {
        const SequenceCheck sequence = check_sequence(bytes.substr(i));
        if (sequence.kind != Sequence::complete) {
            return false;
        }
        i += sequence.length;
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

std::string decode_collected(Collected collected, const Args& args) {
    if (collected.valid_utf8) {
        if (!collected.carriage_return) {
            return std::move(collected.bytes);
        }
        return normalize_line_ends(std::move(collected.bytes));
    }
    bool replaced = false;
    std::string text = decode_with_fallback(collected.bytes, replaced);
    if (replaced) {
        const std::string encoding = platform_encoding_name();
        log_line("[WARN] Output of " + join_command_line(args) + " is not valid UTF-8" +
                 (encoding == "UTF-8" ? "" : " nor " + encoding) + "; undecodable bytes replaced");
    }
    return normalize_line_ends(std::move(text));
}

} // namespace detail

std::string decode_output(std::string bytes, const Args& args) {
    detail::OutputCheck check;
    check.feed(bytes);
    const bool valid = check.valid_utf8();
    const bool carriage_return = check.has_carriage_return();
    return detail::decode_collected({std::move(bytes), valid, carriage_return}, args);
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = append_valid_utf8(bytes, 0, text); i < bytes.size();
         i = append_valid_utf8(bytes, i, text)) {
        text += REPLACEMENT_CHARACTER;
        i += check_sequence(bytes.substr(i)).length;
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
    // Watches the end of the output too: a grandchild may hold it long after the child has ended.
    while (!child.finished()) {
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

RunResult run_direct(const Args& args, const std::string& working_directory) {
    RunOptions options = SUBP_COMMON_RUN;
    options.working_directory = working_directory;
    return run_zv(args, options);
}

RunResult run_batch(const Args& args) {
    RunOptions options = SUBP_COMMON_RUN;
    options.creation_flags = 0;
    return run_zv(args, options);
}

RunResult run_startup(const Args& args, OutputMode output) {
    RunOptions options = SUBP_COMMON_RUN;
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
