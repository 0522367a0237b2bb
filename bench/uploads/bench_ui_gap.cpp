// UI-thread responsiveness during a 1 GiB batch upload: the real window offscreen, the stand-in
// CLI in a sandbox of its own, and a 1 ms timer on the UI thread that records the longest gap
// between two of its turns while the upload runs. Usage: bench_ui_gap <work folder>

#include "bench_sandbox.hpp"
#include "core/folder_upload.hpp"
#include "core/workers.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/startup.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* HOST = "bench.zorvane.test";
constexpr const char* KEY = "bench-key-0000";

void make_tree(const fs::path& tree) {
    std::vector<char> block(1024 * 1024 * 1024 / 1000);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    for (int i = 0; i < 1000; ++i) {
        const fs::path file = tree / ("d" + std::to_string(i % 20)) / ("file_" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        block[0] = static_cast<char>(i);
        std::ofstream(file, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ui_gap <work folder>\n");
        return 2;
    }
    // Made absolute because make_sandbox changes the working directory, after which a relative
    // path would point elsewhere.
    const fs::path work = fs::absolute(argv[1]);
    fs::remove_all(work);
    make_tree(work / "tree");
    zv::bench::make_sandbox(work, {HOST}, KEY, "Files/Bench", ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js");
    // Has to be set before QApplication is constructed, since Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    std::vector<QString> boxes;
    zv::gui::MainWindow window;
    window.dialogs().set_responder([&](const zv::gui::dialogs::Request& request) {
        boxes.push_back(request.title + ": " + request.text);
        return zv::gui::dialogs::Answer{};
    });
    zv::gui::open_main_window(window);

    std::atomic<bool> done{false};
    std::atomic<zv::core::FolderOutcome> outcome{zv::core::FolderOutcome::failed};
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    long turns = 0;
    QTimer probe;
    probe.setInterval(1);
    // Runs on the UI thread, so a blocked event loop delays it and the delay shows as the gap:
    // turns at 10, 11 and 45 ms leave 34 ms as the longest. The first turn has no predecessor and
    // only sets last.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            longest = std::max(longest, now - last);
        }
        last = now;
        ++turns;
        // Checked after the measurement, so the gap up to the turn that sees the end is counted
        // too.
        if (done) {
            app.quit();
        }
    });

    clock.start();
    probe.start();
    // The body captures main's locals by reference. They stay alive because main waits in exec
    // until done is set and then leaves through _Exit. outcome is stored before done, so it is
    // final once the loop has ended.
    zv::core::start_worker("bench upload", [&, path = QString::fromStdString((work / "tree").string())] {
        outcome = zv::core::upload_folder_worker(
            window.port(), zv::core::take_start(window.port(), zv::core::OperationKind::upload),
            path.toStdString());
        done = true;
    });
    app.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    long uploaded = 0;
    // An independent check of the reported outcome: the source tree lies in work/tree, outside
    // this folder, so only .bin files that arrived are counted.
    for (const auto& entry : fs::recursive_directory_iterator(work / "home" / ".zv-standin")) {
        uploaded += entry.is_regular_file() && entry.path().extension() == ".bin";
    }
    std::printf("upload %s in %.1f s, %ld of 1000 files on the site, boxes:",
                outcome == zv::core::FolderOutcome::success ? "succeeded" : "FAILED", seconds, uploaded);
    for (const QString& box : boxes) {
        std::printf(" [%s]", box.toStdString().c_str());
    }
    std::printf("\nlongest gap between two event-loop turns: %.1f ms over %ld turns (target < 50 ms)\n",
                static_cast<double>(longest) / 1e6, turns);
    // The process works in work/cwd since make_sandbox, so it steps out before that folder is
    // deleted.
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    // _Exit runs no destructors and need not flush stdout, so the report is flushed first.
    std::fflush(stdout);
    std::_Exit(0);
}
