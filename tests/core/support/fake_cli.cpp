/*
 * Stands in for zv by a wrapper script and talks with the test child behind it through files in
 * one folder. The constructor writes the script and an empty rule file, then names the files in
 * environment variables that later child processes inherit, so the object must exist before the
 * code under test starts zv. on() rewrites the rules, and the query methods read the files afresh
 * each time.
 */
#include "core/support/fake_cli.hpp"

#include "platform/environment.hpp"

#include <fstream>
#include <sstream>

namespace zv::test {

namespace {

// A rule is one line with tabs between its fields, so neither may occur raw inside a field. Byte
// 0x1B becomes \x1b. The unsigned copy matters where char is signed: UTF-8 bytes from 0x80 up
// would be negative and pass for control characters.
std::string escaped(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            out += std::string("\\x") + DIGITS[byte >> 4] + DIGITS[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// "4f6b" gives "Ok"; a single digit left at the end is ignored.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

} // namespace

FakeCli::FakeCli(const fs::path& folder)
    : folder_(folder), log_(folder / "calls.log"), rules_(folder / "rules.txt"), pids_(folder / "pids.txt") {
    fs::create_directories(folder_);
    const std::string child = built_program(ZV_TEST_CHILD_PATH);
#ifdef _WIN32
    write_file(folder_ / "zv.cmd", "@echo off\r\n\"" + child + "\" --fake-cli %*\r\n");
#else
    // exec puts the child in the shell's place under the same process id, and "$@" hands on
    // arguments with spaces unsplit.
    write_file(folder_ / "zv", "#!/bin/sh\nexec '" + child + "' --fake-cli \"$@\"\n");
    fs::permissions(folder_ / "zv", fs::perms::owner_all);
#endif
    write_file(rules_, "");
    const std::string old_path = platform::environment_variable("PATH").value_or("");
    path_env_ =
        std::make_unique<ScopedEnv>("PATH", to_utf8(folder_) + platform::PATH_LIST_SEPARATOR + old_path);
    log_env_ = std::make_unique<ScopedEnv>("ZV_FAKE_LOG", to_utf8(log_));
    rules_env_ = std::make_unique<ScopedEnv>("ZV_FAKE_RULES", to_utf8(rules_));
    pids_env_ = std::make_unique<ScopedEnv>("ZV_FAKE_PIDS", to_utf8(pids_));
}

void FakeCli::on(const std::string& match, const Reply& reply) {
    rule_lines_.push_back(escaped(match) + "\t" + std::to_string(reply.exit_status) + "\t" +
                          std::to_string(reply.sleep_ms) + "\t" + escaped(reply.out) + "\t" +
                          escaped(reply.err));
    // The whole file is written again in the order of the on() calls, which decides between rules
    // that both match.
    std::string text;
    for (const std::string& line : rule_lines_) {
        text += line + "\n";
    }
    write_file(rules_, text);
}

std::vector<CliCall> FakeCli::calls() const {
    std::vector<CliCall> calls;
    std::istringstream lines(read_file(log_));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        CliCall call;
        fields >> field;
        // The first field is the working folder, the others are arguments. Each has one character
        // before its hex digits, so even an empty argument leaves a field that >> does not skip.
        call.cwd = from_hex(field.substr(1));
        while (fields >> field) {
            call.args.push_back(from_hex(field.substr(1)));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

void FakeCli::keep_folders() {
    fs::create_directories(folder_ / "kept");
    keep_env_ = std::make_unique<ScopedEnv>("ZV_FAKE_KEEP", to_utf8(folder_ / "kept"));
}

std::vector<fs::path> FakeCli::kept() const {
    std::vector<fs::path> copies;
    // Copies are numbered from 1, and the first missing number ends the search.
    for (int i = 1; fs::exists(folder_ / "kept" / std::to_string(i)); ++i) {
        copies.push_back(folder_ / "kept" / std::to_string(i));
    }
    return copies;
}

void FakeCli::make_unstartable() {
#ifdef _WIN32
    // Found before zv.cmd (PATHEXT lists .EXE first), and not a program.
    write_file(folder_ / "zv.exe", "not a program");
#else
    // Rewriting the file keeps the execute permission set by the constructor, so a search still
    // finds it, but starting it fails for want of the interpreter.
    write_file(folder_ / "zv", "#!/nonexistent/interpreter\n");
#endif
}

std::vector<long> FakeCli::started_pids() const {
    return pids("started");
}

std::vector<long> FakeCli::ended_pids() const {
    return pids("ended");
}

std::vector<long> FakeCli::pids(const std::string& what) const {
    std::vector<long> pids;
    std::istringstream lines(read_file(pids_));
    std::string word;
    long pid = 0;
    // Reads pairs of a word and an id, and stops at the first incomplete one.
    while (lines >> word >> pid) {
        if (word == what) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::string FakeCli::path() const {
#ifdef _WIN32
    return to_utf8(folder_ / "zv.cmd");
#else
    return to_utf8(folder_ / "zv");
#endif
}

} // namespace zv::test
