#include "gui/remote_browser.hpp"

#include "core/listing.hpp"
#include "core/remote_paths.hpp"
#include "gui/busy_cursor.hpp"
#include "gui/main_window.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

namespace zv::gui {

namespace {

constexpr int TOTAL_WIDTH = 46;
const QString LABEL_RIGHT = QStringLiteral("(dbl-click)");
const QString GO_UP_TEXT = QStringLiteral(".. (go up)");
// Pixels between a name and the column of "(dbl-click)".
constexpr int HINT_GAP = 12;

// NAME_ROLE: an entry row's name; MARKED_ROLE: whether it is marked; GO_UP_ROLE: the go-up row.
// An entry row's text, which is also what a screen reader reads, is the whole label, padded to its
// fixed width; what is drawn is laid out in columns instead.
enum Role { NAME_ROLE = Qt::UserRole, GO_UP_ROLE, MARKED_ROLE };

const QString FOLDER_ICON = QStringLiteral("\U0001F4C1");
const QString FILE_ICON = QStringLiteral("\U0001F4C4");
const QString MARKER = QStringLiteral("\u2714");

bool name_is_file(const QString& name) {
    return core::is_file(name.toStdString());
}

// icon, blank, marker, two blanks, name, blanks up to 46 code points (at least one), "(dbl-click)".
QString row_label(const QString& name, bool marked) {
    const QString left = (name_is_file(name) ? FILE_ICON : FOLDER_ICON) + ' ' +
                         (marked ? MARKER : QStringLiteral(" ")) + "  " + name;
    const qsizetype code_points = left.toUcs4().size();
    return left + QString(std::max<qsizetype>(1, TOTAL_WIDTH - code_points), ' ') + LABEL_RIGHT;
}

void set_row(QListWidgetItem* item, const QString& name, bool marked) {
    item->setData(MARKED_ROLE, marked);
    item->setText(row_label(name, marked));
}

// Draws each row as a flat button across the list's width, 5 pixels in from the sides and 4 from
// its neighbours, in the row's own colours; the keyboard's current row gets a blue frame. Blanks
// cannot line texts up in a proportional font, so an entry row is drawn in columns: the icon, the
// marker, the name (cut with "…" when it is too long for its room) and, right-aligned at the
// row's end, "(dbl-click)". Marking a row moves nothing.
class RowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRectF button = QRectF(option.rect.adjusted(5, 4, -5, -4)).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = index.data(Qt::BackgroundRole).value<QBrush>().color();
        if (option.state & QStyle::State_MouseOver)
            fill = fill.darker(108);
        const bool current = (option.state & QStyle::State_HasFocus) != 0;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(current ? QColor("#3b6fd8") : QColor("#b8b8b8"), current ? 2 : 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(button, 4, 4);
        painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
        painter->setFont(option.font);
        const QRectF text_area = button.adjusted(8, 0, -8, 0);
        const QString name = index.data(NAME_ROLE).toString();
        if (name.isEmpty()) {
            painter->drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const Columns columns(option.font);
        const auto column = [&](qreal left, qreal width) {
            return QRectF(text_area.left() + left, text_area.top(), width, text_area.height());
        };
        const int flags = Qt::AlignLeft | Qt::AlignVCenter;
        painter->drawText(column(0, columns.icon), flags, name_is_file(name) ? FILE_ICON : FOLDER_ICON);
        if (index.data(MARKED_ROLE).toBool())
            painter->drawText(column(columns.icon, columns.marker), flags, MARKER);
        painter->drawText(text_area, Qt::AlignRight | Qt::AlignVCenter, LABEL_RIGHT);
        const qreal name_left = columns.icon + columns.marker;
        const qreal room = std::max<qreal>(0, text_area.width() - name_left - columns.hint);
        painter->drawText(column(name_left, room), flags,
                          QFontMetrics(option.font).elidedText(name, Qt::ElideRight, static_cast<int>(room)));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics metrics(option.font);
        const QString name = index.data(NAME_ROLE).toString();
        const Columns columns(option.font);
        const int text_width = name.isEmpty()
                                   ? metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString())
                                   : static_cast<int>(columns.icon + columns.marker + columns.hint) +
                                         metrics.horizontalAdvance(name);
        return {text_width + 26, metrics.height() + 20};
    }

  private:
    // Widths of the columns in the row's font, each with the room that follows it.
    struct Columns {
        explicit Columns(const QFont& font) {
            const QFontMetricsF metrics(font);
            const qreal space = metrics.horizontalAdvance(' ');
            icon = std::max(metrics.horizontalAdvance(FOLDER_ICON), metrics.horizontalAdvance(FILE_ICON)) +
                   space;
            marker = metrics.horizontalAdvance(MARKER) + 2 * space;
            hint = metrics.horizontalAdvance(LABEL_RIGHT) + HINT_GAP;
        }
        qreal icon = 0;
        qreal marker = 0;
        qreal hint = 0;
    };
};

// The rows of the browser. A press of the first button is a click and a second press within the
// double-click time is a double click only, so double-clicking a row toggles it once and then
// opens it, as with a button bound to both gestures.
class RowList : public QListWidget {
    Q_OBJECT
  public:
    using QListWidget::QListWidget;

  signals:
    void row_clicked(QListWidgetItem* item);
    void row_double_clicked(QListWidgetItem* item);
    void open_requested(QListWidgetItem* item);
    void up_requested();

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            if (QListWidgetItem* item = itemAt(event->position().toPoint())) {
                setCurrentItem(item);
                emit row_clicked(item);
            }
        }
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            if (QListWidgetItem* item = itemAt(event->position().toPoint()))
                emit row_double_clicked(item);
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Space:
            if (currentItem())
                emit row_clicked(currentItem());
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (currentItem())
                emit open_requested(currentItem());
            return;
        case Qt::Key_Backspace:
            emit up_requested();
            return;
        default:
            QListWidget::keyPressEvent(event);
        }
    }
};

class RemoteBrowser : public QDialog {
    Q_OBJECT
  public:
    RemoteBrowser(MainWindow& window, BrowserCallback callback, BrowserMode mode)
        : QDialog(window.root()), window_(window), callback_(std::move(callback)), mode_(mode) {
        setObjectName("remote_browser");
        setWindowTitle("Select Remote Folders");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
        resize(520, 560);

        auto* frame = new QVBoxLayout(this);
        frame->setContentsMargins(10, 10, 10, 10);
        frame->setSpacing(0);

        breadcrumb_ = new QLabel("/", this);
        breadcrumb_->setObjectName("breadcrumb");
        // Folder names are shown as they are, never read as markup.
        breadcrumb_->setTextFormat(Qt::PlainText);
        breadcrumb_->setFont(QFont("Segoe UI", 14));
        breadcrumb_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        frame->addWidget(breadcrumb_);
        frame->addSpacing(12);

        list_ = new RowList(this);
        list_->setObjectName("remote_list");
        list_->setMinimumSize(480, 420);
        list_->setSelectionMode(QAbstractItemView::NoSelection);
        list_->setUniformItemSizes(true);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setItemDelegate(new RowDelegate(list_));
        list_->setMouseTracking(true);
        frame->addWidget(list_, 1);

        auto* footer = new QHBoxLayout();
        footer->setContentsMargins(5, 10, 5, 10);
        footer->setSpacing(10);
        if (mode_ == BrowserMode::select) {
            auto* root_button = footer_button("Use root (/)", "use_root_button");
            connect(root_button, &QPushButton::clicked, this, &RemoteBrowser::select_root);
            footer->addWidget(root_button);
        }
        footer->addStretch(1);
        auto* cancel = footer_button("Cancel", "browser_cancel_button");
        cancel->setStyleSheet("QPushButton { background-color: #003EFF; color: white; }");
        connect(cancel, &QPushButton::clicked, this, &QDialog::close);
        footer->addWidget(cancel);
        auto* action = footer_button(action_label(mode_), "browser_action_button");
        connect(action, &QPushButton::clicked, this, &RemoteBrowser::do_select);
        footer->addWidget(action);
        frame->addLayout(footer);

        connect(list_, &RowList::row_clicked, this, &RemoteBrowser::on_row_clicked);
        connect(list_, &RowList::row_double_clicked, this, &RemoteBrowser::on_row_double_clicked);
        connect(list_, &RowList::open_requested, this, &RemoteBrowser::on_open_requested);
        connect(list_, &RowList::up_requested, this, &RemoteBrowser::go_up);
    }

    void load_path(const QString& path) {
        ++loads_;
        current_path_ = QString::fromStdString(core::normalize(path.toStdString()));
        breadcrumb_->setText("/" + current_path_);
        list_->clear();
        if (!current_path_.isEmpty()) {
            auto* up = new QListWidgetItem(GO_UP_TEXT, list_);
            up->setData(GO_UP_ROLE, true);
            up->setBackground(QColor("#ddd"));
            up->setForeground(QColor("black"));
        }
        show_entries(list_folder());
        list_->setCurrentRow(0);
        list_->setFocus();
    }

    // Escape hides a dialog without closing it; this one is gone once it is dismissed.
    void reject() override {
        QDialog::reject();
        deleteLater();
    }

  private:
    QPushButton* footer_button(const QString& text, const char* name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        // 120 wide, or as wide as the text needs in the window's font ("Download Selected").
        button->setMinimumWidth(120);
        button->setAutoDefault(false);
        return button;
    }

    // The listing runs on the UI thread: the window waits for the child, under the busy cursor. A
    // listing that fails for any reason, finding the CLI included, is logged and shows an empty
    // folder: the browser stays usable, and the program goes on.
    core::TreeListing list_folder() {
        try {
            const std::string key = platform::trim(window_.api_key_var().get().toStdString());
            BusyCursor busy;
            return core::list_remote_folder(current_path_.toStdString(), key);
        } catch (const std::exception& error) {
            platform::log_line(std::string("[ERROR] Listing failed: ") + error.what());
        } catch (...) {
            platform::log_line("[ERROR] Listing failed: unknown error");
        }
        return {};
    }

    void show_entries(const core::TreeListing& listing) {
        const bool folders_only = mode_ == BrowserMode::remove;
        list_->setUpdatesEnabled(false);
        const auto add = [&](std::string_view entry) {
            const QString name = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
            auto* item = new QListWidgetItem();
            item->setData(NAME_ROLE, name);
            set_row(item, name, selected_.contains(child_path(name)));
            item->setBackground(QColor("#f0f0f0"));
            item->setForeground(QColor("black"));
            list_->addItem(item);
        };
        for (const std::string_view name : listing.folders)
            add(name);
        if (!folders_only) {
            for (const std::string_view name : listing.files)
                add(name);
        }
        list_->setUpdatesEnabled(true);
    }

    // A mark is the entry's path, so it stays with the folder it was made in.
    void on_row_clicked(QListWidgetItem* item) {
        loads_at_click_ = loads_;
        if (item->data(GO_UP_ROLE).toBool()) {
            go_up();
            return;
        }
        const QString name = item->data(NAME_ROLE).toString();
        const QString path = child_path(name);
        if (selected_.contains(path)) {
            selected_.remove(path);
            order_.removeOne(path);
        } else {
            selected_.insert(path);
            order_.append(path);
        }
        set_row(item, name, selected_.contains(path));
    }

    // The press that began a double click has already acted. When it changed the folder (the
    // go-up row), the second press lands on a row of the new folder and means nothing there.
    void on_row_double_clicked(QListWidgetItem* item) {
        if (loads_ != loads_at_click_)
            return;
        on_open_requested(item);
    }

    void on_open_requested(QListWidgetItem* item) {
        if (item->data(GO_UP_ROLE).toBool())
            go_up();
        else
            open_folder(item->data(NAME_ROLE).toString());
    }

    // A folder whose path the CLI would read as an option is not opened: the browser stays where
    // it is, with its marks, and says why.
    void open_folder(const QString& name) {
        if (name_is_file(name))
            return;
        const QString path = child_path(name);
        try {
            core::check_not_option_like(path.toStdString());
        } catch (const std::exception& error) {
            platform::log_line(std::string("[ERROR] Listing refused: ") + error.what());
            window_.dialogs().show_warning(QStringLiteral("Cannot open folder"),
                                           QString::fromStdString(error.what()));
            return;
        }
        selected_.clear();
        order_.clear();
        load_path(path);
    }

    void go_up() {
        if (current_path_.isEmpty())
            return;
        load_path(QString::fromStdString(core::browser_parent(current_path_.toStdString())));
    }

    QString child_path(const QString& name) const {
        return current_path_.isEmpty() ? name : current_path_ + "/" + name;
    }

    void do_select() { finish(order_); }

    void select_root() { finish({QStringLiteral("/")}); }

    // The callback may ask questions or choose folders while the browser is still open.
    void finish(const QStringList& paths) {
        try {
            callback_(paths);
        } catch (const std::exception& error) {
            platform::log_error(std::string("[EXCEPTION] Remote browser action failed: ") + error.what());
        }
        close();
    }

    MainWindow& window_;
    BrowserCallback callback_;
    BrowserMode mode_;
    QString current_path_;
    QSet<QString> selected_; // the marked entries' paths
    QStringList order_;      // the same, in the order they were marked
    int loads_ = 0;          // folders shown so far
    int loads_at_click_ = 0; // the same at the last click
    QLabel* breadcrumb_ = nullptr;
    RowList* list_ = nullptr;
};

} // namespace

QString action_label(BrowserMode mode) {
    switch (mode) {
    case BrowserMode::download:
        return QStringLiteral("Download Selected");
    case BrowserMode::remove:
        return QStringLiteral("Delete Selected");
    case BrowserMode::select:
        break;
    }
    return QStringLiteral("Select");
}

QDialog* browse_remote_folders_multi(MainWindow& window, BrowserCallback callback, BrowserMode mode) {
    auto* dialog = new RemoteBrowser(window, std::move(callback), mode);
    dialog->show();
    dialog->load_path({});
    return dialog;
}

} // namespace zv::gui

#include "remote_browser.moc"
