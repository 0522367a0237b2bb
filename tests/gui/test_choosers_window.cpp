// Where the choosers open: the user's Documents at first, then the folder last chosen for the same
// purpose, remembered in the settings file; and every chooser has its title.

#include "gui/choosers.hpp"
#include "gui/support/window_fixture.hpp"

#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using zv::gui::ChooserPurpose;
using zv::test::Answer;
using zv::test::Kind;
using zv::test::Request;

class Choosers : public zv::test::WindowFixture {
  protected:
    QString make_folder(const char* name) const {
        const fs::path path = sandbox.work() / "local" / name;
        fs::create_directories(path);
        return QDir::toNativeSeparators(QString::fromStdString(path.string()));
    }

    // Answers the next chooser of this kind and title with answer, keeping where it was to open.
    void expect_chooser(Kind kind, const char* title, const Answer& answer) {
        dialogs.expect(kind, QString::fromLatin1(title), [this, answer](const Request& r) {
            opened_in << r.start_folder;
            return answer;
        });
    }

    QStringList opened_in;
};

TEST_F(Choosers, EachPurposeOpensInDocumentsFirstThenWhereItsLastChoiceWas) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString uploads = make_folder("uploads");
    const QString downloads = make_folder("downloads");
    const QString files = make_folder("files");
    const QString file = files + QDir::separator() + QStringLiteral("a.txt");

    // The folder picker's chooser, through the window.
    expect_chooser(Kind::folder, "Select Folder", Answer{false, uploads, {}});
    expect_chooser(Kind::folder, "Select Folder", Answer{});
    open_window();
    click("upload_folders_button");
    QDialog* picker = nullptr;
    ASSERT_TRUE(wait_until([&] {
        picker = main_window.root()->findChild<QDialog*>("local_folder_picker");
        return picker != nullptr && picker->isVisible();
    }));
    QTest::mouseClick(picker->findChild<QPushButton*>("add_folder_button"), Qt::LeftButton);
    // A cancelled chooser changes nothing.
    QTest::mouseClick(picker->findChild<QPushButton*>("add_folder_button"), Qt::LeftButton);
    picker->close();
    EXPECT_EQ(opened_in, QStringList({documents, uploads}));

    // Each other purpose keeps a place of its own.
    opened_in.clear();
    expect_chooser(Kind::folder, "Select Destination for Downloads", Answer{false, downloads, {}});
    expect_chooser(Kind::files, "Select Files to Upload", Answer{false, {}, {file}});
    expect_chooser(Kind::folder, "Select Destination for Downloads", Answer{});
    expect_chooser(Kind::files, "Select Files to Upload", Answer{});
    expect_chooser(Kind::folder, "Select Folder", Answer{});
    EXPECT_EQ(zv::gui::choose_folder_for(main_window, ChooserPurpose::download_destination,
                                         QStringLiteral("Select Destination for Downloads")),
              downloads);
    EXPECT_EQ(zv::gui::choose_files_for(main_window, QStringLiteral("Select Files to Upload")),
              QStringList{file});
    zv::gui::choose_folder_for(main_window, ChooserPurpose::download_destination,
                               QStringLiteral("Select Destination for Downloads"));
    zv::gui::choose_files_for(main_window, QStringLiteral("Select Files to Upload"));
    zv::gui::choose_folder_for(main_window, ChooserPurpose::folder_upload, QStringLiteral("Select Folder"));
    EXPECT_EQ(opened_in, QStringList({documents, documents, downloads, files, uploads}));

    // The places outlast the run; one that is gone gives way to Documents again.
    const std::string settings = read_settings();
    EXPECT_NE(settings.find("\"last_download_folder\": "), std::string::npos) << settings;
    fs::remove_all(downloads.toStdString());
    opened_in.clear();
    expect_chooser(Kind::folder, "Select Destination for Downloads", Answer{});
    zv::gui::choose_folder_for(main_window, ChooserPurpose::download_destination,
                               QStringLiteral("Select Destination for Downloads"));
    EXPECT_EQ(opened_in, QStringList{documents});
}

} // namespace
