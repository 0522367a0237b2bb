#include "gui/prerequisite_check.hpp"

#include "core/prerequisites.hpp"
#include "gui/dialogs.hpp"
#include "gui/window_icon.hpp"
#include "platform/log.hpp"

#include <QEventLoop>
#include <QLabel>
#include <QSysInfo>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGlobal>
#include <exception>
#include <string>
#include <thread>

namespace zv::gui {

namespace {

// The check starts node and npm, which take seconds under Wine: it runs on a thread of its own while
// a small window says what the start is doing, so that the program shows at once.
core::PrerequisiteResult check_with_start_window() {
    QWidget window;
    window.setObjectName(QStringLiteral("start_check_window"));
    window.setWindowTitle(QStringLiteral("Zorvane File Manager"));
    window.setWindowIcon(app_icon());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* text = new QLabel(QStringLiteral("Checking Node.js, npm and the zv CLI..."));
    text->setObjectName(QStringLiteral("start_check_text"));
    layout->addWidget(text);
    window.show();

    core::PrerequisiteResult result;
    QEventLoop loop;
    std::thread check([&result, &loop] {
        try {
            result = core::check_prerequisites();
        } catch (...) {
            result.failure = core::PrerequisiteFailure{"Prerequisite Check Failed", "The check failed."};
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The thread has handed its result over and only ends now.
    check.join();
    return result;
}

// What a report of a problem needs first: which program, on which system, with which toolkit and CLI.
void log_start(const core::PrerequisiteResult& result) {
    platform::log_line(std::string("[START] Zorvane File Manager " ZV_PROGRAM_VERSION " on ") +
                       QSysInfo::prettyProductName().toStdString() + ", Qt " + qVersion() + ", " +
                       core::ZV_PACKAGE + " " + (result.failure ? "not ready" : result.cli_version));
}

} // namespace

bool ensure_node_and_zv_installed(Dialogs& dialogs) {
    const core::PrerequisiteResult result = check_with_start_window();
    log_start(result);
    if (!result.failure) {
        return true;
    }
    // On Windows there is no console: the log is what stays of the box once it is dismissed.
    platform::log_lines("[ERROR] " + result.failure->title + ":", result.failure->text);
    dialogs.show_error(QString::fromStdString(result.failure->title),
                       QString::fromStdString(result.failure->text));
    return false;
}

} // namespace zv::gui
