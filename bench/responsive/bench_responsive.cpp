// The window's answer while every CLI command waits (a slow network): the real window offscreen,
// the stand-in in a sandbox with ZV_STANDIN_LATENCY_MS, and a 1 ms timer on the UI thread that
// records the longest gap between two of its turns in each step: start-up after the window is
// shown, an environment switch, the browser opened and a folder opened in it, each trigger file, a
// download and a deletion. Each step is started from a turn of the timer, so its own time on the
// UI thread counts, and ends once its result is on screen or its workers have ended.
// Usage: bench_responsive <work folder> [latency ms, 3000 unless given]

#include "bench_sandbox.hpp"
#include "core/deletion.hpp"
#include "core/download.hpp"
#include "core/workers.hpp"
#include "gui/dialogs.hpp"
#include "gui/main_window.hpp"
#include "gui/remote_browser.hpp"
#include "gui/startup.hpp"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* HOSTS[] = {"bench-a.zorvane.test", "bench-b.zorvane.test"};
constexpr const char* KEY = "bench-key-0000";

struct Step {
    const char* name;
    std::function<void()> start;
    std::function<bool()> done;
    qint64 longest_ns = 0;
    qint64 took_ns = 0;
};

// Records when the main window is first shown: start-up is measured from there.
class ShowWatch : public QObject {
  public:
    explicit ShowWatch(QElapsedTimer& clock) : clock_(clock) {}
    qint64 shown_ns = -1;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (shown_ns < 0 && event->type() == QEvent::Show && object->objectName() == "root")
            shown_ns = clock_.nsecsElapsed();
        return false;
    }

  private:
    QElapsedTimer& clock_;
};

QDialog* open_browser() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "remote_browser" && top->isVisible())
            return qobject_cast<QDialog*>(top);
    }
    return nullptr;
}

bool browser_listed() {
    const QDialog* browser = open_browser();
    return browser != nullptr && !browser->property("loading").toBool();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_responsive <work folder> [latency ms]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const std::string latency = argc > 2 ? argv[2] : "3000";
    fs::remove_all(work);
    zv::bench::make_sandbox(work, {HOSTS[0], HOSTS[1]}, KEY, "Files/Bench",
                            ZV_SOURCE_DIR "/tools/zv-standin/bin/zv.js");
    // The steps after the switch work on the second site.
    const fs::path site = work / "home" / ".zv-standin" / "sites" / HOSTS[1] / "Files";
    zv::bench::write_file(site / "Templates" / "Designs" / "site.css", "body {}\n");
    zv::bench::write_file(site / "Old" / "a.txt", "old\n");
    fs::create_directories(site / "System" / "CloudHosting" / "BackupRestoreDB" / "Restore");
    const fs::path downloads = work / "downloads";
    fs::create_directories(downloads);
    ::setenv("ZV_STANDIN_LATENCY_MS", latency.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    std::vector<QString> boxes;
    zv::gui::MainWindow window;
    window.dialogs().set_responder([&](const zv::gui::dialogs::Request& request) {
        boxes.push_back(request.title);
        return zv::gui::dialogs::Answer{true, QString::fromStdString(downloads.string()), {}};
    });
    QElapsedTimer clock;
    ShowWatch watch(clock);
    app.installEventFilter(&watch);

    const auto press = [&window](const char* name) { window.root()->findChild<QPushButton*>(name)->click(); };
    const auto operations_ended = [] { return zv::core::running_workers() == 0; };
    std::vector<Step> steps = {
        {"start-up after the window is shown", [&] { zv::gui::open_main_window(window); },
         [&] { return !window.connection_check_running(); }},
        {"environment switch", [&] { window.env_var().set(QString("https://") + HOSTS[1]); },
         [&] { return !window.connection_check_running(); }},
        {"browser opened",
         [&] {
             zv::gui::browse_remote_folders_multi(
                 window, [](const std::vector<zv::core::RemoteItem>&) {}, zv::gui::BrowserMode::download);
         },
         browser_listed},
        {"folder opened in the browser",
         [] {
             auto* list = open_browser()->findChild<QListWidget*>("remote_list");
             for (int i = 0; i < list->count(); ++i) {
                 if (list->item(i)->data(Qt::UserRole).toString() == "Templates")
                     list->setCurrentRow(i);
             }
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QCoreApplication::sendEvent(list, &enter);
         },
         [] {
             const bool listed = browser_listed();
             if (listed)
                 open_browser()->reject();
             return listed;
         }},
        {"recycle file", [&] { press("recycle_button"); }, operations_ended},
        {"database backup file", [&] { press("backup_button"); }, operations_ended},
        {"release ring file", [&] { press("ring_r2"); }, operations_ended},
        {"download of a folder",
         [&] {
             zv::core::download_remote_folders(window.port(), {{"Templates", true}}, downloads.string());
         },
         operations_ended},
        {"deletion of a folder", [&] { zv::core::delete_remote_folders(window.port(), {"Old"}); },
         operations_ended},
    };

    std::size_t current = 0;
    bool started = false;
    qint64 step_began = 0;
    qint64 last = -1;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        Step& step = steps[current];
        if (last >= 0)
            step.longest_ns = std::max(step.longest_ns, now - last);
        if (!started) {
            started = true;
            step_began = now;
            step.start();
            // Start-up counts from the window's show, inside its start.
            if (current == 0 && watch.shown_ns >= 0)
                last = watch.shown_ns, step_began = watch.shown_ns;
            else
                last = now;
            return;
        }
        last = now;
        if (step.done()) {
            step.took_ns = now - step_began;
            started = false;
            if (++current == steps.size())
                app.quit();
        }
    });
    clock.start();
    probe.start();
    app.exec();

    std::printf("every command of the stand-in waits %s ms; boxes:", latency.c_str());
    for (const QString& box : boxes)
        std::printf(" [%s]", box.toStdString().c_str());
    const bool downloaded = fs::exists(downloads / "Templates" / "Designs" / "site.css");
    const bool deleted = !fs::exists(site / "Old");
    std::printf("\ndownloaded: %s, deleted: %s\n", downloaded ? "yes" : "NO", deleted ? "yes" : "NO");
    for (const Step& step : steps) {
        std::printf("gap %s: %.1f ms (the step took %.1f s)\n", step.name,
                    static_cast<double>(step.longest_ns) / 1e6, static_cast<double>(step.took_ns) / 1e9);
    }
    std::printf("(target <= 50 ms each)\n");
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    std::fflush(stdout);
    std::_Exit(0);
}
