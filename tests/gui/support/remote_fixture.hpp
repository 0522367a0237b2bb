#pragma once

// The window over a small demo site, and the gestures of the remote browser.

#include "gui/support/window_fixture.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {

inline const std::string DEMO_HOST = "demo.example.com";
inline const std::string DEMO_ENV = "https://demo.example.com";
inline const std::string DEMO_KEY = "demo-key-1234";

class RemoteWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        site = sandbox.create_site(DEMO_HOST, {DEMO_KEY});
        for (const char* dir : {"Templates/Designs", "Templates/Forms", "Templates/Images", "Images/Icons",
                                "System/CloudHosting/BackupRestoreDB/Restore", "release.2024", "B\u00F8ger",
                                "Logs/2024", "Logs/2025", "test"})
            fs::create_directories(site / fs::u8path(dir));
        Sandbox::write_file(site / "Templates/Designs/site.css", "body { font-family: sans-serif; }\n");
        Sandbox::write_file(site / "Templates/Forms/contact.html", "<form method=\"post\"></form>\n");
        Sandbox::write_file(site / "Templates/logo.png", "PNG");
        Sandbox::write_file(site / "robots.txt", "User-agent: *\n");
        Sandbox::write_file(site / "release.2024/notes.txt", "Release notes\n");
        Sandbox::write_file(site / "Logs/2024/site.log", "started\n");
        Sandbox::write_file(site / "Logs/2025/site.log", "started\n");
        Sandbox::write_file(site / "Logs/2025/.zv-in-use", "");
        sandbox.write_zvc({{DEMO_ENV, DEMO_HOST, "admin", DEMO_KEY}}, DEMO_ENV);
        write_settings("{\"api_key\": \"" + DEMO_KEY + "\", \"host\": \"" + DEMO_ENV +
                       "\", \"remote_path\": \"\", \"environment\": \"" + DEMO_ENV + "\"}");
        ASSERT_NE(open_window(), nullptr);
        std::filesystem::remove(sandbox.standin_log());
    }

    // The stand-in calls of one kind, e.g. {"command", "DirectoryDelete"}.
    std::vector<StandinCall> calls_starting(const std::vector<std::string>& head) const {
        std::vector<StandinCall> found;
        for (const StandinCall& call : sandbox.standin_calls()) {
            if (call.argv.size() >= head.size() && std::equal(head.begin(), head.end(), call.argv.begin()))
                found.push_back(call);
        }
        return found;
    }

    fs::path site;
};

// The open remote browser once it shows the entries of its folder, or null.
inline QDialog* browser() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "remote_browser" && top->isVisible()) {
            EXPECT_TRUE(wait_for_listing(top));
            return qobject_cast<QDialog*>(top);
        }
    }
    return nullptr;
}

inline QListWidget* rows(QDialog* dialog) {
    return dialog->findChild<QListWidget*>("remote_list");
}

inline QString breadcrumb(QDialog* dialog) {
    return dialog->findChild<QLabel*>("breadcrumb")->text();
}

// The texts of the rows, go-up row included.
inline QStringList row_texts(QDialog* dialog) {
    QStringList texts;
    QListWidget* list = rows(dialog);
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// The entry names shown, in order (the go-up row left out).
inline QStringList row_names(QDialog* dialog) {
    QStringList names;
    QListWidget* list = rows(dialog);
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->data(Qt::UserRole).toString();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// The row showing name, or the go-up row for "..". A missing row ends the test with a failure
// rather than handing its caller a null row.
inline QListWidgetItem* row(QDialog* dialog, const QString& name) {
    QListWidget* list = rows(dialog);
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QString item_name = item->data(Qt::UserRole).toString();
        if (item_name == name || (name == ".." && item_name.isEmpty()))
            return item;
    }
    throw std::runtime_error("No row " + name.toStdString());
}

inline QPoint row_center(QDialog* dialog, const QString& name) {
    QListWidget* list = rows(dialog);
    QListWidgetItem* item = row(dialog, name);
    list->scrollToItem(item);
    return list->visualItemRect(item).center();
}

// Each gesture waits for the listing of the folder that it opens, if any.
inline void click_row(QDialog* dialog, const QString& name) {
    QTest::mouseClick(rows(dialog)->viewport(), Qt::LeftButton, {}, row_center(dialog, name));
    EXPECT_TRUE(wait_for_listing(dialog));
}

// A double click as the platform delivers it: a press and its release, then a double-click event in
// place of the second press, and its release. Everything goes to the point where the row was.
inline void double_click_row(QDialog* dialog, const QString& name) {
    QWidget* viewport = rows(dialog)->viewport();
    const QPoint at = row_center(dialog, name);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    EXPECT_TRUE(wait_for_listing(dialog));
}

inline void click_footer(QDialog* dialog, const char* name) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton);
}

} // namespace zv::test
