/*
 * Lets the user collect local folders in a modal dialog and hands the finished list to the
 * multi-folder upload. The list of paths is the single source of truth: adding or removing a
 * folder changes it first, and the visible rows are then rebuilt from it. One shared state object
 * links the dialog's handlers, so it must exist before the widgets are connected. Starting the
 * upload copies the paths out and closes the dialog before the operation is called.
 */
#include "gui/folder_picker.hpp"

#include "core/multi_folder_upload.hpp"
#include "gui/choosers.hpp"
#include "gui/display_name.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zv::gui {

namespace {

// The width of a button's frame in the window's style sheet, which shows the keyboard focus.
constexpr int REMOVE_FRAME = 3;

// The last component of the chosen path; empty for a drive root such as C:/. Only Windows
// separates components with a backslash as well.
QString folder_name(const QString& path) {
#ifdef _WIN32
    // The later of the two separators wins: in C:\a/b they stand at 2 and 4, so the name is "b".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#endif
    // With no separator the index is -1, so the whole path is returned. For /srv/data/photos the
    // last slash is at 9 and the name starts at 10: "photos".
    return path.mid(cut + 1);
}

// State shared by the dialog's handlers. It owns only the paths: the dialog and the row layout
// belong to Qt's object tree, and the window is a reference that must outlive the dialog.
struct Picker {
    explicit Picker(MainWindow& owner) : window(owner) {}

    MainWindow& window;
    QDialog* dialog = nullptr;
    QVBoxLayout* rows = nullptr;
    // Full paths in the order they were added, which is also the order given to the upload;
    // add_folder keeps out duplicates.
    QStringList folders;
};

// Raising changes only the stacking order; activating asks for the keyboard focus as well.
void bring_forward(QDialog* dialog) {
    dialog->raise();
    dialog->activateWindow();
}

// Rebuilds every row from the folder list, so callers change the list first and then call this.
void refresh_list(const std::shared_ptr<Picker>& picker) {
    // takeAt gives null once the layout is empty, which ends the loop. The closing stretch is
    // taken out here too; it has no widget.
    while (QLayoutItem* item = picker->rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop because this can run inside the clicked signal of
            // a Remove button in one of these rows; deleting it at once would destroy the sender
            // during its own signal.
            widget->deleteLater();
        }
        // An item taken from a layout belongs to the caller, and deleting it does not delete its
        // widget.
        delete item;
    }
    for (const QString& folder : picker->folders) {
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("folder_row"));
        // The selector limits the background to the row's frame; a bare property would also reach
        // the labels and the button inside it.
        row->setStyleSheet(QStringLiteral("QFrame#folder_row { background-color: #f0f0f0; }"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 3, 10, 3);
        // The platform's folder icon at the height of a line of text.
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("folder_icon"));
        icon->setAccessibleName(QStringLiteral("Folder"));
        const int side = picker->dialog->fontMetrics().height();
        // The size is in logical pixels and the ratio scales the image: side 16 at ratio 2 gives
        // 32 device pixels.
        icon->setPixmap(row->style()
                            ->standardIcon(QStyle::SP_DirIcon)
                            .pixmap(QSize(side, side), picker->dialog->devicePixelRatioF()));
        icon->setFixedSize(side, side);
        layout->addWidget(icon);
        // A folder's name is shown as it is written, never as markup, on one line.
        auto* label = new MarkedLabel(display_name(folder_name(folder)));
        label->setObjectName(QStringLiteral("folder_label"));
        label->setStyleSheet(QStringLiteral("color: black;"));
        layout->addWidget(label, 1);
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        remove->setObjectName(QStringLiteral("remove_folder_button"));
        remove->setAccessibleName(QStringLiteral("Remove ") + display_name(folder_name(folder)));
        remove->setAutoDefault(true);
        // 70 wide, or as wide as the text needs in the window's font; as high as its text and its
        // focus frame, so that the row stays within two lines of text.
        remove->setMinimumWidth(70);
        remove->setStyleSheet(QStringLiteral("QPushButton { min-height: 0px; }"));
        // With a font 16 high this gives 16 + 2 * 3 = 22; the row's margins of 3 above and below
        // make 28, under the 32 of two lines.
        remove->setFixedHeight(picker->dialog->fontMetrics().height() + 2 * REMOVE_FRAME);
        remove->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(remove);
        // The handler keeps its own copy of the path, which stays valid while the list changes and
        // the rows are replaced. Its weak reference means that a row does not prolong the life of
        // the state.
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
    // Takes up the spare height below the rows, so that a short list stays at the top.
    picker->rows->addStretch();
}

void add_folder(const std::shared_ptr<Picker>& picker) {
    const QString chosen =
        choose_folder_for(picker->window, ChooserPurpose::folder_upload, QStringLiteral("Select Folder"));
    bring_forward(picker->dialog);
    // An empty path means the chooser was cancelled. The comparison is exact, so two spellings of
    // one folder count as two entries.
    if (!chosen.isEmpty() && !picker->folders.contains(chosen)) {
        picker->folders.append(chosen);
        refresh_list(picker);
        bring_forward(picker->dialog);
    }
}

void use_selected(const std::shared_ptr<Picker>& picker) {
    // With nothing to upload the picker stays open, so the user can still add a folder.
    if (picker->folders.isEmpty()) {
        picker->window.dialogs().show_info(QStringLiteral("No folders"),
                                           QStringLiteral("No folders selected."));
        bring_forward(picker->dialog);
        return;
    }
    // The paths become UTF-8 strings of their own, independent of the dialog and its state, before
    // the dialog is closed.
    std::vector<std::string> folders;
    for (const QString& folder : picker->folders) {
        folders.push_back(folder.toStdString());
    }
    picker->dialog->close();
    core::upload_multiple_folders(picker->window.port(), folders);
}

} // namespace

void browse_local_folders_multi(MainWindow& window) {
    auto picker = std::make_shared<Picker>(window);
    auto* dialog = new QDialog(window.root());
    picker->dialog = dialog;
    dialog->setObjectName(QStringLiteral("local_folder_picker"));
    // Closing destroys the dialog, and with it the connections that hold the state; hence it is
    // created with new and not on the stack.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Select Local Folders"));
    dialog->resize(520, 480);
    // Blocks input to the application's other windows, yet show() below returns at once, unlike
    // exec().
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Selected folders:"));
    heading->setContentsMargins(10, 10, 10, 0);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    auto* scroll = new QScrollArea;
    // Lets the list follow the width of the scroll area and grow in height with its rows.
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
    // Return presses the button that has the focus, and only that one.
    for (QPushButton* button : {add, start, cancel}) {
        button->setAutoDefault(true);
    }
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
    // A zero timer fires only when control is back in the event loop, so this function returns
    // before the first chooser opens. With the dialog as context, the call is dropped if the
    // dialog is destroyed first.
    QTimer::singleShot(0, dialog, [picker] { add_folder(picker); });
}

} // namespace zv::gui
