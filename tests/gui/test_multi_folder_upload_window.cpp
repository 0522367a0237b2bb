/*
 * Drives the window's two ways of uploading local items, the folder picker and drag and drop, by
 * sending Qt mouse and drag events to the widgets. Each test first queues the answers its dialogs
 * will get, then clicks or drops, then waits for the workers before it compares box texts, labels
 * and the files below the site's Uploads folder. The queue is shared state: how many answers are
 * left tells a test how far the window has got.
 */
#include "core/multi_folder_upload.hpp"
#include "gui/dialogs.hpp"
#include "gui/support/upload_fixture.hpp"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::test;
using gui::dialogs::Answer;
using gui::dialogs::Kind;
using gui::dialogs::Request;

namespace {

class MultiFolderUpload : public UploadFixture {
  protected:
    // File i of a folder holds the folder's name and i, so make_folder("beta") writes file0.txt
    // with "beta 0"; the file maps compared at the end of the tests rely on this. With files = 0
    // nothing is written, yet the path is still returned.
    QString make_folder(const std::string& name, int files = 1) {
        for (int i = 0; i < files; ++i) {
            Sandbox::write_file(local(name) / ("file" + std::to_string(i) + ".txt"),
                                name + " " + std::to_string(i));
        }
        return QString::fromStdString(local(name).string());
    }

    // Looked up afresh by object name on each call. Null means that no such dialog is left below
    // the root widget, which is how the tests recognise a closed picker.
    QDialog* picker() const { return root_widget()->findChild<QDialog*>("local_folder_picker"); }

    QWidget* root_widget() const { return main_window.root(); }

    // An empty list means either a picker without folders or no picker at all, so a test that
    // cares about the difference must check picker() as well.
    QStringList rows() const {
        QStringList out;
        if (QDialog* dialog = picker()) {
            for (QLabel* label : dialog->findChildren<QLabel*>("folder_label")) {
                out << label->text();
            }
        }
        return out;
    }

    // The picker must be open. The ASSERT needs a void function and leaves only this helper when
    // it fails; the calling test runs on.
    void click_in_picker(const char* name) {
        QPushButton* b = picker()->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QString selected_text() const { return main_window.selected_path_label()->text(); }
};

TEST_F(MultiFolderUpload, PickerCollectsFoldersOnceAndStartsTheSequence) {
    const QString alpha = make_folder("alpha");
    const QString beta = make_folder("beta");
    // The second answer repeats alpha on purpose, to show that a folder already in the list is not
    // added again.
    dialogs.expect_folder("Select Folder", alpha);
    dialogs.expect_folder("Select Folder", alpha);
    dialogs.expect_folder("Select Folder", beta);
    // The final texts are checked inside the answer, while the box is up, because the animation
    // may clear them later. The count is 1 of 1 since alpha is removed before the start.
    dialogs.expect(Kind::info, "Upload complete", [this](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 1 of 1 folder(s) to demo.zorvane.test: Files/Uploads");
        EXPECT_EQ(selected_text(), "Selected: Done");
        EXPECT_EQ(status_text(), "Upload complete");
        EXPECT_EQ(status_bar(), 1000);
        return Answer{};
    });

    click("upload_folders_button");
    // The click both opens the picker and asks for the first folder, so alpha appears without a
    // press on the add button.
    ASSERT_TRUE(wait_until([&] { return rows() == QStringList{"alpha"}; }));
    QDialog* dialog = picker();
    EXPECT_EQ(dialog->windowTitle(), "Select Local Folders");
    EXPECT_EQ(dialog->size(), QSize(520, 480));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);

    click_in_picker("add_folder_button");
    // A refused duplicate changes no row, so the wait watches the queue: of four answers two are
    // used, which leaves beta and the final box.
    ASSERT_TRUE(wait_until([&] { return dialogs.unused() == 2; }));
    EXPECT_EQ(rows(), QStringList{"alpha"});
    click_in_picker("add_folder_button");
    ASSERT_TRUE(wait_until([&] { return rows() == QStringList({"alpha", "beta"}); }));

    QPushButton* remove_alpha = nullptr;
    // The Remove button is reached through the label's parent, the widget of that row. The search
    // without a name takes the first button found there.
    for (QLabel* label : dialog->findChildren<QLabel*>("folder_label")) {
        if (label->text() == "alpha") {
            remove_alpha = label->parentWidget()->findChild<QPushButton*>();
        }
    }
    ASSERT_NE(remove_alpha, nullptr);
    EXPECT_EQ(remove_alpha->text(), "Remove");
    QTest::mouseClick(remove_alpha, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return rows() == QStringList{"beta"}; }));

    click_in_picker("start_upload_button");
    // Without timer events the animation cannot empty the final texts before the box is checked.
    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_EQ(picker(), nullptr);
    // The whole map is compared, so a file from the removed alpha would fail the test too.
    EXPECT_EQ(files_below(site() / "Uploads"),
              (std::map<std::string, std::string>{{"beta/file0.txt", "beta 0"}}));
}

TEST_F(MultiFolderUpload, ARowNamesTheLastComponentOfThePlatformsPath) {
    // A backslash separates components on Windows only; elsewhere it may stand in a name.
#ifdef _WIN32
    const QString folder = QStringLiteral("C:\\Work\\site");
    const QString expected = QStringLiteral("site");
#else
    // Splitting this name at the backslash would show only "slash".
    const QString folder = make_folder("back\\slash");
    const QString expected = QStringLiteral("back\\slash");
#endif
    dialogs.expect_folder("Select Folder", folder);

    click("upload_folders_button");
    // Waits for any row, not the expected one, so that a wrong name fails in the comparison below,
    // which prints it.
    ASSERT_TRUE(wait_until([&] { return !rows().isEmpty(); }));
    EXPECT_EQ(rows(), QStringList{expected});
    click_in_picker("cancel_picker_button");
    ASSERT_TRUE(wait_until([&] { return picker() == nullptr; }));
}

TEST_F(MultiFolderUpload, StartingWithNoFolderKeepsThePickerOpen) {
    // A null path is what Qt's folder dialog returns when the user cancels it.
    dialogs.expect_folder("Select Folder", QString());
    dialogs.expect(Kind::info, "No folders", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "No folders selected.");
        return Answer{};
    });

    click("upload_folders_button");
    // The rows are empty before and after the cancelled choice, so the used answer is the only
    // sign that it has happened: one of two is left.
    ASSERT_TRUE(wait_until([&] { return dialogs.unused() == 1; }));
    EXPECT_TRUE(rows().isEmpty());
    click_in_picker("start_upload_button");
    // Checked without a wait, so the box must come up within the click itself.
    EXPECT_EQ(dialogs.unused(), 0);
    ASSERT_NE(picker(), nullptr);
    EXPECT_TRUE(picker()->isVisible());

    click_in_picker("cancel_picker_button");
    ASSERT_TRUE(wait_until([&] { return picker() == nullptr; }));
    EXPECT_EQ(core::running_workers(), 0);
    EXPECT_TRUE(upload_calls().empty());
}

// Folders or files dropped from the desktop's file manager, as the platform delivers them: the drag
// enters the window, then drops. Whether the window took the drag.
bool drop_on(QWidget* window, const QStringList& paths) {
    // The events keep only a pointer to this object, so it must outlive both of them; sendEvent
    // returns after delivery, which makes the stack sufficient.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A window that refuses the drag gets no drop, so none is sent.
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

// Dropped folders go to the multi-folder upload, dropped files to the multi-file upload; both kinds
// at once, and anything that is not local, start nothing.
TEST_F(MultiFolderUpload, DroppedFoldersOrFilesAreUploadedOneKindAtATime) {
    const QString alpha = make_folder("alpha");
    const QString beta = make_folder("beta");
    Sandbox::write_file(local("print.css"), "css");
    const QString file = QString::fromStdString(local("print.css").string());

    dialogs.expect(Kind::warning, "One kind at a time", [](const Request& r) {
        EXPECT_THAT(r.text.toStdString(), ::testing::HasSubstr("not both at once"));
        return Answer{};
    });
    // The mixed drop is accepted and then answered with the warning before drop_on returns; no
    // worker starts.
    EXPECT_TRUE(drop_on(root_widget(), {alpha, file}));
    EXPECT_EQ(dialogs.unused(), 0);
    EXPECT_EQ(core::running_workers(), 0);
    QMimeData remote;
    remote.setUrls({QUrl("https://example.com/site.zip")});
    // Sent directly, because drop_on returns false for a refused drag and a refused drop alike,
    // and here the drag itself must be refused.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root_widget(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    // While the drag is over the window, the information line says where a drop would go.
    QMimeData dragged;
    dragged.setUrls({QUrl::fromLocalFile(alpha), QUrl::fromLocalFile(beta)});
    const QString before = selected_text();
    QDragEnterEvent over(QPoint(100, 100), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root_widget(), &over);
    EXPECT_EQ(selected_text(), "Drop to upload 2 item(s) to demo.zorvane.test: Files/Uploads");
    QDragLeaveEvent away;
    QCoreApplication::sendEvent(root_widget(), &away);
    EXPECT_EQ(selected_text(), before);

    // A drop asks first, naming what goes where; No sends nothing.
    dialogs.expect(Kind::question, "Upload dropped items", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(),
                  "Upload 2 folders to demo.zorvane.test: Files/Uploads? Existing files are overwritten.");
        return Answer{false, {}, {}};
    });
    EXPECT_TRUE(drop_on(root_widget(), {alpha, beta}));
    // Waits although nothing should run, so that an upload started in spite of the No would show
    // up in the calls.
    ASSERT_TRUE(wait_for_workers_without_ticks());
    EXPECT_TRUE(upload_calls().empty());

    dialogs.expect_question("Upload dropped items", true);
    dialogs.expect(Kind::info, "Upload complete", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 2 of 2 folder(s) to demo.zorvane.test: Files/Uploads");
        return Answer{};
    });
    EXPECT_TRUE(drop_on(root_widget(), {alpha, beta}));
    ASSERT_TRUE(wait_for_workers_without_ticks());

    // A loose file takes the multi-file path, whose closing box has another title and writes the
    // target in another form.
    dialogs.expect_question("Upload dropped items", true);
    dialogs.expect(Kind::info, "Done", [](const Request& r) {
        EXPECT_EQ(r.text.toStdString(), "Uploaded 1 file(s) to demo.zorvane.test:\n/files/Uploads");
        return Answer{};
    });
    EXPECT_TRUE(drop_on(root_widget(), {file}));
    ASSERT_TRUE(wait_for_workers_without_ticks());
    // Holds the result of both confirmed drops: folders keep their name as the first component,
    // while the single file lies directly in Uploads.
    EXPECT_EQ(files_below(site() / "Uploads"),
              (std::map<std::string, std::string>{
                  {"alpha/file0.txt", "alpha 0"}, {"beta/file0.txt", "beta 0"}, {"print.css", "css"}}));
}

} // namespace
