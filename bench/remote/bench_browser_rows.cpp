// Opening a folder of 10,000 entries in the remote browser: the time from the end of the listing
// child to the rows shown. A stand-in zv prints the listing and then stamps the clock as it ends.
// Usage: bench_browser_rows [runs [png file of the dialog after the last run]]

#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

    const fs::path dir = fs::temp_directory_path() / ("zv-bench-browser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string listing = "Files\n";
    for (int i = 0; i < 10000; ++i) {
        const bool last = i == 9999;
        listing += std::string(last ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 ") + "entry-" +
                   std::to_string(i) + (i >= 7000 ? ".html\n" : "\n");
    }
    write(dir / "listing.txt", listing);
    write(dir / "zv", "#!/bin/sh\ncat '" + (dir / "listing.txt").string() + "'\ndate +%s%N > '" +
                          (dir / "stamp").string() + "'\n");
    fs::permissions(dir / "zv", fs::perms::owner_all);
    ::setenv("PATH", (dir.string() + ":" + std::getenv("PATH")).c_str(), 1);

    zv::gui::MainWindow window;
    window.build();
    window.api_key_var().set("bench-key");
    window.host_var().set("https://bench.example");

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QDialog* dialog = zv::gui::browse_remote_folders_multi(
            window, [](const std::vector<zv::core::RemoteItem>&) {}, zv::gui::BrowserMode::download);
        auto* list = dialog->findChild<QListWidget*>("remote_list");
        // The listing runs on a worker, which hands its entries to the event loop.
        while (dialog->property("loading").toBool())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        const long long shown = now_ns();
        std::ifstream stamp(dir / "stamp");
        long long child_end = 0;
        stamp >> child_end;
        times.push_back(static_cast<double>(shown - child_end) / 1e6);
        if (list->count() != 10000)
            std::fprintf(stderr, "expected 10000 rows, got %d\n", list->count());
        if (run == runs - 1 && argc > 2) {
            dialog->grab().save(QString::fromLocal8Bit(argv[2]));
        }
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    fs::remove_all(dir);
    std::sort(times.begin(), times.end());
    std::printf("10,000 rows, %d runs: child end to rows shown: min %.1f ms, median %.1f ms, max %.1f ms\n",
                runs, times.front(), times[times.size() / 2], times.back());
    return 0;
}
