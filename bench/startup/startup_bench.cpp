// Start-up to the window shown, as the program does it, with the time spent waiting for the
// start-up children taken apart from the program's own time, and the resident memory once idle.
// Run by bench/startup/run, which prepares the demo sandbox; prints one line of figures.

#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/prerequisite_check.hpp"
#include "gui/startup.hpp"
#include "platform/proc_stat.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// When the kernel started this process, on the same clock as now_ms.
double process_start_ms() {
    const auto stat = zv::platform::read_proc_stat(::getpid());
    return stat ? static_cast<double>(stat->start) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0.0;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The program's diagnostic lines, each with the time it was written. The connection check writes
// one line right before its child starts and one right after it ends.
class TimedLog {
  public:
    TimedLog() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::exit(1);
        }
        saved_stdout_ = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            std::string pending;
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                const double at = now_ms();
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    std::lock_guard lock(lock_);
                    lines_.push_back({at, pending.substr(0, end)});
                    pending.erase(0, end + 1);
                }
            }
            close(fd);
        });
    }

    void stop() {
        std::fflush(stdout);
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        reader_.join();
    }

    // Time from the first line starting with `from` to the next line starting with `to`.
    double span(const std::string& from, const std::string& to) {
        std::lock_guard lock(lock_);
        double started = -1;
        for (const auto& [at, text] : lines_) {
            if (started < 0 && text.rfind(from, 0) == 0) {
                started = at;
            } else if (started >= 0 && text.rfind(to, 0) == 0) {
                return at - started;
            }
        }
        return 0;
    }

  private:
    struct Line {
        double at;
        std::string text;
    };
    int saved_stdout_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<Line> lines_;
};

} // namespace

int main(int argc, char** argv) {
    const double started = process_start_ms();
    TimedLog log;

    const double app_begin = now_ms();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const double app_end = now_ms();

    auto* main_window = new zv::gui::MainWindow;
    // A box at start (a start file refused) is answered at once, so that it holds no run.
    int boxes = 0;
    main_window->dialogs().set_responder([&boxes](const zv::gui::dialogs::Request&) {
        ++boxes;
        return zv::gui::dialogs::Answer{};
    });
    std::future<zv::core::StartFiles> start_files =
        std::async(std::launch::async, zv::gui::prepare_start, main_window->settings().path());
    if (!zv::gui::ensure_node_and_zv_installed(main_window->dialogs())) {
        return 1;
    }
    const double check_end = now_ms();

    QWidget* window = zv::gui::open_main_window(*main_window, start_files.get());
    while (window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QApplication::processEvents();
    const double shown = now_ms();

    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long rss = resident_kib();
    log.stop();

    const double total = shown - started;
    const double check = check_end - app_end;
    const double connection = log.span("[DEBUG] Running:", "[DEBUG] Return Code:");
    // The connection check runs in the background once the window is open: only the prerequisite
    // check's children stand between the start and the window.
    const double children = check;
    std::printf(
        "total_ms=%.1f children_ms=%.1f own_ms=%.1f prerequisite_check_ms=%.1f connection_check_ms=%.1f "
        "before_main_ms=%.1f qapplication_ms=%.1f idle_rss_kib=%ld boxes=%d\n",
        total, children, total - children, check, connection, app_begin - started, app_end - app_begin, rss,
        boxes);
    std::fflush(stdout);
    std::_Exit(0);
}
