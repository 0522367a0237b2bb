/*
 * Collects local folders in a modal picker and then uploads them one after another on a worker.
 * The picker's folder list is the source of truth: adding or removing a folder changes it and
 * rebuilds the visible rows from it. Starting the upload copies the list, closes the dialog and
 * hands the copy to the worker. The worker goes on past folders that were not uploaded and reports
 * once at the end.
 */
#include "uploads/multi_folder_upload.hpp"

#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/main_window.hpp"
#include "app/status_indicator.hpp"
#include "uploads/folder_upload.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace zv::uploads {

namespace {

constexpr int LISTED_FOLDERS = 10;

// The last component of the chosen path; empty for a drive root such as C:/. Only Windows
// separates components with a backslash as well.
QString folder_name(const QString& path) {
#ifdef _WIN32
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#endif
    // Without a separator the search gives -1, so the whole text is returned. For /home/a/docs the
    // last slash is at 7 and the name starts at 8.
    return path.mid(cut + 1);
}

// State shared by the picker's callbacks. The two pointers do not own anything: Qt deletes the
// layout along with the dialog. The list holds full paths in the order they were added, each at
// most once.
struct Picker {
    QDialog* dialog = nullptr;
    QVBoxLayout* rows = nullptr;
    QStringList folders;
};

void bring_forward(QDialog* dialog) {
    dialog->raise();
    dialog->activateWindow();
}

void refresh_list(const std::shared_ptr<Picker>& picker) {
    // Taking an item out of the layout passes its ownership to the caller, so it is deleted here;
    // its widget is a separate object. The trailing stretch has no widget.
    while (QLayoutItem* item = picker->rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // This may run inside the click handler of a Remove button in one of these rows.
            // Deleting the row at once would destroy the button while its signal is still being
            // delivered.
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString& folder : picker->folders) {
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("folder_row"));
        row->setStyleSheet(QStringLiteral("QFrame#folder_row { background-color: #f0f0f0; }"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 3, 10, 3);
        auto* label = new QLabel(QStringLiteral("📁 ") + folder_name(folder));
        label->setStyleSheet(QStringLiteral("color: black;"));
        layout->addWidget(label);
        layout->addStretch();
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        remove->setFixedWidth(70);
        layout->addWidget(remove);
        // The handler holds only a weak reference, so the rows do not prolong the life of the
        // picker state. The path is copied because the loop's reference does not last until the
        // click. Removing one match is enough, since the list has no duplicates.
        QObject::connect(remove, &QPushButton::clicked, picker->dialog,
                         [weak = std::weak_ptr(picker), folder] {
                             if (const auto p = weak.lock()) {
                                 p->folders.removeOne(folder);
                                 refresh_list(p);
                                 bring_forward(p->dialog);
                             }
                         });
        picker->rows->addWidget(row);
    }
    picker->rows->addStretch();
}

void add_folder(const std::shared_ptr<Picker>& picker) {
    const QString chosen = app::dialogs::choose_folder(QStringLiteral("Select Folder"));
    bring_forward(picker->dialog);
    // An empty text means that no folder was chosen. Duplicates are found by comparing the exact
    // text, so two spellings of one folder count as two.
    if (!chosen.isEmpty() && !picker->folders.contains(chosen)) {
        picker->folders.append(chosen);
        refresh_list(picker);
        bring_forward(picker->dialog);
    }
}

void use_selected(const std::shared_ptr<Picker>& picker) {
    if (picker->folders.isEmpty()) {
        app::dialogs::show_info(QStringLiteral("No folders"), QStringLiteral("No folders selected."));
        bring_forward(picker->dialog);
        return;
    }
    // Copied before closing, because the picker state goes away with the dialog while the worker
    // still needs the list.
    const QStringList folders = picker->folders;
    picker->dialog->close();
    app::start_worker("upload_multiple_folders_sequential",
                      [folders] { upload_multiple_folders_sequential(folders); });
}

} // namespace

void browse_local_folders_multi() {
    auto picker = std::make_shared<Picker>();
    auto* dialog = new QDialog(app::root());
    picker->dialog = dialog;
    dialog->setObjectName(QStringLiteral("local_folder_picker"));
    // Closing deletes the dialog, which drops its connections and with them their shares of the
    // picker state. Each opening therefore starts with an empty list.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Select Local Folders"));
    dialog->resize(520, 480);
    // Set before the dialog is shown, since a change of modality has no effect on a visible
    // window. It blocks the other windows although show() returns at once.
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Selected folders:"));
    heading->setContentsMargins(10, 10, 10, 0);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(480, 360);
    auto* list = new QWidget;
    picker->rows = new QVBoxLayout(list);
    picker->rows->setContentsMargins(5, 0, 5, 0);
    picker->rows->addStretch();
    scroll->setWidget(list);
    auto* scroll_box = new QVBoxLayout;
    scroll_box->setContentsMargins(10, 10, 10, 10);
    scroll_box->addWidget(scroll);
    layout->addLayout(scroll_box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(5, 10, 5, 10);
    auto* add = new QPushButton(QStringLiteral("Add Folder"));
    auto* start = new QPushButton(QStringLiteral("Start Upload"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    add->setObjectName(QStringLiteral("add_folder_button"));
    start->setObjectName(QStringLiteral("start_upload_button"));
    cancel->setObjectName(QStringLiteral("cancel_picker_button"));
    buttons->addWidget(add);
    buttons->addStretch();
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The picker state lives as long as the dialog: every connection holds a share of it.
    QObject::connect(add, &QPushButton::clicked, dialog, [picker] {
        add_folder(picker);
        bring_forward(picker->dialog);
    });
    QObject::connect(start, &QPushButton::clicked, dialog, [picker] { use_selected(picker); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);

    dialog->show();
    bring_forward(dialog);
    // The first folder chooser opens from the event loop, after this function has returned. With
    // the dialog as context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [picker] { add_folder(picker); });
}

// Expects at least one folder, which the picker ensures; an empty list would be reported as a
// success with 0 folders.
void upload_multiple_folders_sequential(const QStringList& folder_list) {
    const qsizetype total = folder_list.size();
    QStringList not_uploaded;
    for (qsizetype i = 0; i < total; ++i) {
        const QString& folder = folder_list[i];
        // The path is filled in last, so a "%1" in a folder name stays as it is.
        app::set_selected_text(
            QStringLiteral("Uploading folder %1/%2: %3").arg(i + 1).arg(total).arg(folder));
        // Any outcome other than success puts the folder on the list, and the next one is still
        // tried.
        if (_upload_folder_worker(folder, true) != FolderOutcome::success) {
            not_uploaded << folder;
        }
    }

    if (not_uploaded.isEmpty()) {
        app::set_selected_text(QStringLiteral("Selected: Done ✅"));
        app::set_status_text(QStringLiteral("Upload complete ✅"));
        app::set_status_value(1.0);
        app::dialogs::show_info(QStringLiteral("Upload complete"),
                                QStringLiteral("Uploaded %1 folder(s) successfully.").arg(total));
        return;
    }

    // With 12 folders of which 11 were not uploaded, this gives 1 of 12, and the warning names ten
    // folders followed by "...".
    const qsizetype ok = total - not_uploaded.size();
    app::set_selected_text(
        QStringLiteral("Selected: Done, %1 of %2 folder(s) uploaded ⚠️").arg(ok).arg(total));
    app::set_status_value(0.0);
    QStringList lines{QStringLiteral("Uploaded %1 of %2 folder(s) successfully.").arg(ok).arg(total),
                      QString(), QStringLiteral("Not uploaded:")};
    for (qsizetype i = 0; i < not_uploaded.size() && i < LISTED_FOLDERS; ++i) {
        lines << QStringLiteral("- ") + not_uploaded[i];
    }
    if (not_uploaded.size() > LISTED_FOLDERS) {
        lines << QStringLiteral("...");
    }
    app::dialogs::show_warning(QStringLiteral("Upload complete"), lines.join(QLatin1Char('\n')));
}

} // namespace zv::uploads
