// Re-runs the cancel probes of stuck children: a started child leaves a grandchild that sleeps a
// minute, the wait for the child is cancelled, and the probe counts the waits still stuck and the
// grandchildren still running ten seconds later. Cases:
//   held-output  the child ends at once, the grandchild holds its output (3 runs)
//   ignore-term  the grandchild ignores SIGTERM (30 runs)
//   setsid       the grandchild leaves the group with setsid (10 runs)
// The child and the grandchild are this program itself. Ten runs go at a time.
// Usage: cancel_probe

#include "platform/proc_stat.hpp"
#include "platform/runner.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string self_path() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The child: starts the grandchild as the case wants, writes its id into pid_file, and then ends
// at once or sleeps a minute.
int child(const std::string& kind, const std::string& pid_file) {
    const std::string self = self_path();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (kind == "setsid") {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    if (kind == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN); // inherited by the grandchild
    }
    std::vector<std::string> args{self, "--grandchild"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, &attributes, argv.data(), environ) != 0) {
        return 1;
    }
    std::ofstream(pid_file + ".tmp") << pid << '\n';
    std::rename((pid_file + ".tmp").c_str(), pid_file.c_str());
    if (kind != "held-output") {
        std::this_thread::sleep_for(60s);
    }
    return 0;
}

bool runs(pid_t pid) {
    const auto stat = zv::platform::read_proc_stat(pid);
    return stat && !stat->zombie;
}

struct Outcome {
    bool stuck = false;
    bool survived = false;
};

Outcome probe_once(const std::string& kind, int index) {
    const std::string pid_file = "/tmp/zv-cancel-probe-" + std::to_string(::getpid()) + "-" + kind + "-" +
                                 std::to_string(index) + ".pid";
    std::remove(pid_file.c_str());
    auto handle = zv::platform::popen_zv({self_path(), "--child", kind, pid_file});
    pid_t grandchild = -1;
    for (int attempt = 0; attempt < 500 && grandchild < 0; ++attempt) {
        std::ifstream(pid_file) >> grandchild;
        std::this_thread::sleep_for(10ms);
    }
    std::remove(pid_file.c_str());
    if (kind == "held-output") {
        while (!handle->poll()) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // The wait runs on a thread of its own that is left behind when it never ends.
    struct Wait {
        std::unique_ptr<zv::platform::ChildHandle> handle;
        std::atomic<bool> cancel{false};
        std::atomic<bool> ended{false};
    };
    auto wait = std::make_shared<Wait>();
    wait->handle = std::move(handle);
    std::thread([wait] {
        zv::platform::collect_unless_cancelled(*wait->handle, wait->cancel, 100ms,
                                               {"[probe] Cancel requested", "[probe] Cancel failed: "});
        wait->ended = true;
    }).detach();
    std::this_thread::sleep_for(300ms);
    wait->cancel = true;
    const auto deadline = Clock::now() + 10s;
    while ((!wait->ended || (grandchild > 0 && runs(grandchild))) && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    Outcome outcome;
    outcome.stuck = !wait->ended;
    outcome.survived = grandchild > 0 && runs(grandchild);
    if (outcome.survived) {
        ::kill(grandchild, SIGKILL);
    }
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child(argv[2], argv[3]);
    }
    if (argc == 2 && std::string(argv[1]) == "--grandchild") {
        std::this_thread::sleep_for(60s);
        return 0;
    }
    const std::vector<std::pair<std::string, int>> cases = {
        {"held-output", 3}, {"ignore-term", 30}, {"setsid", 10}};
    for (const auto& [kind, count] : cases) {
        int stuck = 0;
        int survived = 0;
        for (int first = 0; first < count; first += 10) {
            std::vector<std::future<Outcome>> runs;
            for (int i = first; i < std::min(count, first + 10); ++i) {
                runs.push_back(std::async(std::launch::async, probe_once, kind, i));
            }
            for (auto& run : runs) {
                const Outcome outcome = run.get();
                stuck += outcome.stuck;
                survived += outcome.survived;
            }
        }
        std::printf(
            "%s: %d of %d waits still stuck, %d of %d grandchildren still running 10 s after the cancel\n",
            kind.c_str(), stuck, count, survived, count);
        std::fflush(stdout);
    }
    return 0;
}
