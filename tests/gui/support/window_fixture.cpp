/*
 * Opens the real main window for a test, drives its buttons and settings file, and takes it down
 * again. The waits go through QTest::qWaitFor, which keeps the event loop turning, so that results
 * posted to the UI thread can arrive meanwhile. TearDown waits for the workers first and deletes
 * the windows second, because a running worker could still report to them.
 */
#include "gui/support/window_fixture.hpp"

#include "core/deletion.hpp"
#include "core/settings_file.hpp"
#include "core/workers.hpp"
#include "gui/startup.hpp"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTextDocument>

namespace zv::test {

QWidget* WindowFixture::open_window() {
    QWidget* root = gui::open_main_window(main_window);
    EXPECT_TRUE(wait_for_check()) << "the start-up's connection check did not end";
    // Its worker ends just after it has handed its result over.
    EXPECT_TRUE(wait_until([] { return core::running_workers() == core::running_operations(); }));
    return root;
}

std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

void delete_folders(gui::MainWindow& window, const QStringList& paths) {
    core::delete_remote_folders(window.port(), texts(paths));
}

bool wait_for_workers(int timeout_ms) {
    return QTest::qWaitFor([] { return core::running_workers() == 0; }, timeout_ms);
}

QString tooltip_words(const QString& tooltip) {
    QTextDocument document;
    document.setHtml(tooltip);
    // Breaks are removed with nothing put in their place: "one<br>two" becomes "onetwo", so words
    // stay apart only where the tooltip has a space beside the break.
    QString words = document.toPlainText();
    words.remove(QLatin1Char('\n'));
    words.remove(QChar::LineSeparator);
    words.replace(QChar::Nbsp, QLatin1Char(' '));
    return words;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    return QTest::qWaitFor(condition, timeout_ms);
}

bool wait_for_listing(const QWidget* browser, int timeout_ms) {
    // The browser may be destroyed during the wait; the pointer then turns null and the wait ends
    // with true, just as when loading finishes.
    const QPointer<const QWidget> watched(browser);
    return wait_until([&] { return watched.isNull() || !watched->property("loading").toBool(); }, timeout_ms);
}

void WindowFixture::click(const char* name) const {
    if (QPushButton* b = button(name)) {
        QTest::mouseClick(b, Qt::LeftButton);
    }
}

void WindowFixture::write_settings(const std::string& text) const {
    Sandbox::write_file(sandbox.work() / core::CONFIG_FILE, text);
}

std::string WindowFixture::read_settings() const {
    return Sandbox::read_file(sandbox.work() / core::CONFIG_FILE);
}

void WindowFixture::TearDown() {
    // EXPECT rather than ASSERT, so that the windows are destroyed even after a time-out.
    EXPECT_TRUE(wait_for_workers()) << "a worker was still running at the end of the test";
    destroy_windows();
}

void destroy_windows() {
    // Widgets already handed to deleteLater go now, so the list below does not pick them up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Windows owned by another window die with it, so only the ownerless ones are deleted here.
    QList<QPointer<QWidget>> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        windows.append(top);
    }
    // Deleting one window can take others in the list with it; their QPointer then reads null and
    // they are skipped instead of being deleted twice.
    for (const QPointer<QWidget>& top : windows) {
        if (!top.isNull() && top->parentWidget() == nullptr) {
            delete top.data();
        }
    }
    QCoreApplication::processEvents();
    // The quit request is the process's own and outlives the window.
    core::quit_request().store(false);
}

} // namespace zv::test
