#include "gui/remote_browser.hpp"

#include "core/listing.hpp"
#include "core/names.hpp"
#include "core/remote_paths.hpp"
#include "gui/display_name.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/ui_thread.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::gui {

namespace {

constexpr int TOTAL_WIDTH = 46;
const QString LABEL_RIGHT = QStringLiteral("(dbl-click)");
const QString GO_UP_TEXT = QStringLiteral(".. (go up)");
const QString LOADING_TEXT = QStringLiteral("Loading...");
const QString LISTING_FAILED_TEXT = QStringLiteral("Could not list this folder");
// Pixels between a name and the column of "(dbl-click)".
constexpr int HINT_GAP = 12;

// An entry row's data: NAME_ROLE its name as listed, FOLDER_ROLE whether the listing showed a
// folder, SHOWN_ROLE the name as shown with its marks, MARKED_ROLE whether it is marked,
// UNUSABLE_ROLE why it cannot be addressed exactly (empty when it can), OTHER_CASES_ROLE the names
// of the folder that differ from it only in letter case. GO_UP_ROLE: the go-up row; NOTICE_ROLE: a
// row that only tells something and does nothing; LOADING_ROLE: the notice that stands for the
// entries while the folder is listed. An entry row's text is the whole label, padded to its fixed
// width; what is drawn is laid out in columns instead, and a screen reader reads the name as shown,
// with what the row is in its description.
enum Role {
    NAME_ROLE = Qt::UserRole,
    GO_UP_ROLE,
    NOTICE_ROLE,
    MARKED_ROLE,
    FOLDER_ROLE,
    SHOWN_ROLE,
    UNUSABLE_ROLE,
    OTHER_CASES_ROLE,
    LOADING_ROLE
};

const QString FOLDER_ICON = QStringLiteral("\U0001F4C1");
const QString FILE_ICON = QStringLiteral("\U0001F4C4");
const QString MARKER = QStringLiteral("\u2714");
const QString UNUSABLE_MARK = QStringLiteral("\u27E8cannot be used\u27E9");
const QString CLASH_MARK = QStringLiteral("\u27E8letter case clash\u27E9");
// Rows with either mark stand out.
const QColor MARKED_NAME_COLOUR("#a61b1b");
// A marked row: a light blue button with a blue edge, which a glance down the list finds.
const QColor MARKED_ROW_FILL("#d4e3ff");
const QColor MARKED_ROW_EDGE("#3b6fd8");

// icon, blank, marker, two blanks, name, blanks up to 46 code points (at least one), "(dbl-click)".
QString row_label(const QString& shown_name, bool folder, bool marked) {
    const QString left = (folder ? FOLDER_ICON : FILE_ICON) + QLatin1Char(' ') +
                         (marked ? MARKER : QStringLiteral(" ")) + QStringLiteral("  ") + shown_name;
    const qsizetype code_points = left.toUcs4().size();
    return left + QString(std::max<qsizetype>(1, TOTAL_WIDTH - code_points), QLatin1Char(' ')) + LABEL_RIGHT;
}

void set_row(QListWidgetItem* item, bool marked) {
    const bool folder = item->data(FOLDER_ROLE).toBool();
    item->setData(MARKED_ROLE, marked);
    item->setText(row_label(item->data(SHOWN_ROLE).toString(), folder, marked));
    item->setData(Qt::AccessibleTextRole, item->data(SHOWN_ROLE));
    item->setData(Qt::AccessibleDescriptionRole,
                  QString(folder ? QStringLiteral("Folder, double-click to open") : QStringLiteral("File")) +
                      (marked ? QStringLiteral(", marked") : QString()));
}

// A square of side at the left of column, centred in its height.
QRect square(const QRectF& column, qreal side) {
    return QRectF(column.left(), column.center().y() - side / 2, side, side).toAlignedRect();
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
        if (index.data(LOADING_ROLE).toBool()) {
            // No button: nothing to press until the entries are there.
            painter->save();
            painter->setPen(QColor("#555"));
            painter->setFont(option.font);
            painter->drawText(option.rect.adjusted(13, 0, -13, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const QRectF button = QRectF(option.rect.adjusted(5, 4, -5, -4)).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool marked = index.data(MARKED_ROLE).toBool();
        QColor fill = marked ? MARKED_ROW_FILL : index.data(Qt::BackgroundRole).value<QBrush>().color();
        if (option.state & QStyle::State_MouseOver)
            fill = fill.darker(108);
        const bool current = (option.state & QStyle::State_HasFocus) != 0;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(current || marked ? MARKED_ROW_EDGE : QColor("#b8b8b8"), current ? 2 : 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(button, 4, 4);
        painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
        painter->setFont(option.font);
        const QRectF text_area = button.adjusted(8, 0, -8, 0);
        if (index.data(GO_UP_ROLE).toBool() || index.data(NOTICE_ROLE).toBool()) {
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
        const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        style->standardIcon(index.data(FOLDER_ROLE).toBool() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon)
            .paint(painter, square(column(0, columns.icon), columns.side));
        if (marked)
            paint_check(*painter, square(column(columns.icon, columns.marker), columns.side),
                        painter->pen().color());
        painter->drawText(text_area, Qt::AlignRight | Qt::AlignVCenter, LABEL_RIGHT);
        const qreal name_left = columns.icon + columns.marker;
        const qreal room = std::max<qreal>(0, text_area.width() - name_left - columns.hint);
        // Cut in the middle, so that the end of a long name and its marks stay in view.
        painter->drawText(
            column(name_left, room), flags,
            QFontMetrics(option.font)
                .elidedText(index.data(SHOWN_ROLE).toString(), Qt::ElideMiddle, static_cast<int>(room)));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics metrics(option.font);
        const Columns columns(option.font);
        const int text_width = index.data(GO_UP_ROLE).toBool() || index.data(NOTICE_ROLE).toBool()
                                   ? metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString())
                                   : static_cast<int>(columns.icon + columns.marker + columns.hint) +
                                         metrics.horizontalAdvance(index.data(SHOWN_ROLE).toString());
        // At most two lines of the font high: the button's room about its text shrinks with the text.
        return {text_width + 26, metrics.height() + std::min(20, metrics.height())};
    }

  private:
    // Widths of the columns in the row's font, each with the room that follows it. The icon and the
    // marker are squares as high as a line of the font.
    struct Columns {
        explicit Columns(const QFont& font) {
            const QFontMetricsF metrics(font);
            const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
            side = std::max<qreal>(1, QFontMetrics(font).height());
            icon = side + space;
            marker = side + 2 * space;
            hint = metrics.horizontalAdvance(LABEL_RIGHT) + HINT_GAP;
        }
        qreal side = 1;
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
        setWindowTitle(QStringLiteral("Select Remote Folders"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
        resize(520, 560);

        auto* frame = new QVBoxLayout(this);
        frame->setContentsMargins(10, 10, 10, 10);
        frame->setSpacing(0);

        breadcrumb_ = new QLabel(QStringLiteral("/"), this);
        breadcrumb_->setObjectName("breadcrumb");
        // Folder names are shown as they are, never read as markup.
        breadcrumb_->setTextFormat(Qt::PlainText);
        breadcrumb_->setFont(QFont(QStringLiteral("Segoe UI"), 14));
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
        list_->setAccessibleName(QStringLiteral("Entries of the folder"));
        frame->addWidget(list_, 1);

        // The marks of every folder visited, which the action uses together.
        auto* marks = new QHBoxLayout();
        marks->setContentsMargins(5, 8, 5, 0);
        marks->setSpacing(10);
        marked_count_ = new QLabel(this);
        marked_count_->setObjectName("marked_count");
        marks->addWidget(marked_count_);
        clear_marks_ = footer_button(QStringLiteral("Clear marks"), "clear_marks_button");
        connect(clear_marks_, &QPushButton::clicked, this, &RemoteBrowser::clear_marks);
        marks->addWidget(clear_marks_);
        marks->addStretch(1);
        frame->addLayout(marks);
        show_mark_count();

        auto* footer = new QHBoxLayout();
        footer->setContentsMargins(5, 10, 5, 10);
        footer->setSpacing(10);
        if (mode_ == BrowserMode::select) {
            auto* root_button = footer_button(QStringLiteral("Use root (/)"), "use_root_button");
            connect(root_button, &QPushButton::clicked, this, &RemoteBrowser::select_root);
            footer->addWidget(root_button);
        }
        footer->addStretch(1);
        auto* cancel = footer_button(QStringLiteral("Cancel"), "browser_cancel_button");
        cancel->setStyleSheet(QStringLiteral("QPushButton { background-color: #003EFF; color: white; }"));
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
        refusal_timer_.setSingleShot(true);
        connect(&refusal_timer_, &QTimer::timeout, this, [this] { show_refusal(pending_refusal_); });
    }

    ~RemoteBrowser() override { cancel_listing(); }

    // Shows the folder at once with "Loading..." in place of its entries, which come when its
    // listing ends; the browser answers meanwhile, and a newer folder drops the listing.
    void load_path(const QString& path) {
        ++loads_;
        cancel_listing();
        current_path_ = QString::fromStdString(core::normalize(path.toStdString()));
        breadcrumb_->setText(QLatin1Char('/') + display_name(current_path_));
        list_->clear();
        if (!current_path_.isEmpty()) {
            auto* up = new QListWidgetItem(GO_UP_TEXT, list_);
            up->setData(GO_UP_ROLE, true);
            up->setBackground(QColor("#ddd"));
            up->setForeground(QColor("black"));
        }
        auto* loading = new QListWidgetItem(LOADING_TEXT, list_);
        loading->setData(NOTICE_ROLE, true);
        loading->setData(LOADING_ROLE, true);
        list_->setCurrentRow(0);
        list_->setFocus();
        list_->viewport()->setCursor(Qt::WaitCursor);
        setProperty("loading", true);

        const auto listing = std::make_shared<std::atomic<bool>>(false);
        listing_ = listing;
        const std::string key = platform::trim(window_.api_key_var().get().toStdString());
        core::start_folder_listing(
            current_path_.toStdString(), key, listing,
            [browser = QPointer<RemoteBrowser>(this), listing](std::optional<core::TreeListing> entries) {
                run_on_ui([&] {
                    if (!browser.isNull())
                        browser->show_listing(listing, entries);
                });
            });
    }

    // Escape hides a dialog without closing it; this one is gone once it is dismissed.
    void reject() override {
        cancel_listing();
        QDialog::reject();
        deleteLater();
    }

  private:
    QPushButton* footer_button(const QString& text, const char* name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        // 120 wide, or as wide as the text needs in the window's font ("Download Selected").
        button->setMinimumWidth(120);
        // Return presses the button that has the focus, and only that one.
        button->setAutoDefault(true);
        return button;
    }

    // Ends the running listing's child; its result, should it come all the same, is dropped.
    void cancel_listing() {
        if (listing_ != nullptr) {
            *listing_ = true;
            listing_.reset();
        }
    }

    // The entries, or nothing when the listing failed.
    void show_listing(const std::shared_ptr<std::atomic<bool>>& listing,
                      const std::optional<core::TreeListing>& entries) {
        if (listing != listing_) {
            platform::log_line("[DEBUG] Dropped the listing of a folder left before it came");
            return;
        }
        listing_.reset();
        delete list_->item(list_->count() - 1); // the "Loading..." row
        if (entries)
            show_entries(*entries);
        else
            show_listing_failed();
        list_->setCurrentRow(0);
        list_->viewport()->unsetCursor();
        setProperty("loading", false);
    }

    // In place of the entries, so that a failure does not read as an empty folder.
    void show_listing_failed() {
        auto* notice = new QListWidgetItem(LISTING_FAILED_TEXT, list_);
        notice->setData(NOTICE_ROLE, true);
        notice->setBackground(QColor("#f0f0f0"));
        notice->setForeground(MARKED_NAME_COLOUR);
    }

    void show_mark_count() {
        marked_count_->setText(QStringLiteral("%1 marked").arg(order_.size()));
        clear_marks_->setEnabled(!order_.isEmpty());
    }

    void clear_marks() {
        marked_.clear();
        order_.clear();
        for (int i = 0; i < list_->count(); ++i) {
            QListWidgetItem* item = list_->item(i);
            if (item->data(MARKED_ROLE).toBool())
                set_row(item, false);
        }
        show_mark_count();
        list_->setFocus();
    }

    static QString qt_name(std::string_view entry) {
        return QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    }

    void show_entries(const core::TreeListing& listing) {
        const bool folders_only = mode_ == BrowserMode::remove;
        // The site does not tell letter case apart: names of this folder that differ only in case,
        // by their case-folded form, folders and files alike.
        QHash<QString, QStringList> by_folded;
        for (const core::NameList* names : {&listing.folders, &listing.files}) {
            for (const std::string_view entry : *names) {
                const QString name = qt_name(entry);
                by_folded[name.toCaseFolded()].append(name);
            }
        }
        list_->setUpdatesEnabled(false);
        const auto add = [&](std::string_view entry, bool folder) {
            const QString name = qt_name(entry);
            QStringList other_cases = by_folded.value(name.toCaseFolded());
            other_cases.removeOne(name);
            const std::optional<std::string> unusable = core::unaddressable_reason(entry);
            QString shown_name = QString::fromStdString(core::display_name(entry));
            if (!other_cases.isEmpty())
                shown_name += QLatin1Char(' ') + CLASH_MARK;
            if (unusable)
                shown_name += QLatin1Char(' ') + UNUSABLE_MARK;
            auto* item = new QListWidgetItem();
            item->setData(NAME_ROLE, name);
            item->setData(FOLDER_ROLE, folder);
            item->setData(SHOWN_ROLE, shown_name);
            item->setData(UNUSABLE_ROLE, unusable ? QString::fromStdString(*unusable) : QString());
            item->setData(OTHER_CASES_ROLE, other_cases);
            set_row(item, marked_.contains(child_path(name)));
            item->setBackground(QColor("#f0f0f0"));
            item->setForeground(other_cases.isEmpty() && !unusable ? QColor("black") : MARKED_NAME_COLOUR);
            list_->addItem(item);
        };
        for (const std::string_view name : listing.folders)
            add(name, true);
        if (!folders_only) {
            for (const std::string_view name : listing.files)
                add(name, false);
        }
        list_->setUpdatesEnabled(true);
    }

    // Why an entry is not marked: a box that names it and says why.
    struct Refusal {
        QString path;
        QString title;
        QString text;
    };

    // A name that cannot be addressed exactly is neither opened nor marked, and nothing is sent for it.
    std::optional<Refusal> unusable_refusal(QListWidgetItem* item) const {
        const QString reason = item->data(UNUSABLE_ROLE).toString();
        if (reason.isEmpty())
            return std::nullopt;
        const QString path = child_path(item->data(NAME_ROLE).toString());
        return Refusal{
            path, QStringLiteral("Name cannot be used"),
            display_name(path) +
                QStringLiteral("\n\nThis entry cannot be opened, marked, downloaded or deleted: ") + reason +
                QStringLiteral(". Nothing is sent for it.")};
    }

    // The site cannot tell apart names that differ only in letter case, so a download or a deletion
    // could reach the other entry: neither such an entry nor anything in a folder reached through
    // one is marked for them.
    std::optional<Refusal> ambiguous_refusal(QListWidgetItem* item) const {
        if (mode_ == BrowserMode::select)
            return std::nullopt;
        const QString path = child_path(item->data(NAME_ROLE).toString());
        const QStringList other_cases = item->data(OTHER_CASES_ROLE).toStringList();
        QString why;
        if (!other_cases.isEmpty()) {
            QStringList others;
            for (const QString& other : other_cases)
                others.append(QLatin1Char('"') + display_name(other) + QLatin1Char('"'));
            why =
                QStringLiteral("Its folder also holds ") + others.join(QStringLiteral(", ")) +
                QStringLiteral(", which differs from it only in letter case. The site does not tell letter "
                               "case apart, so it cannot tell which one is meant: neither can be downloaded "
                               "or deleted. Rename one of them on the site first.");
        } else if (const QString ancestor = ambiguous_ancestor(path); !ancestor.isEmpty()) {
            why = QStringLiteral("It lies in ") + display_name(ancestor) +
                  QStringLiteral(", whose name differs only in letter case from another one beside it. The "
                                 "site cannot tell which folder is meant, so nothing in it can be downloaded "
                                 "or deleted.");
        } else {
            return std::nullopt;
        }
        return Refusal{path, QStringLiteral("Name differs only in letter case"),
                       display_name(path) + QStringLiteral("\n\n") + why};
    }

    void show_refusal(const Refusal& refusal) {
        platform::log_line("[WARN] Refused " + refusal.path.toStdString() + ": " +
                           refusal.text.toStdString());
        window_.dialogs().show_warning(refusal.title, refusal.text);
    }

    // The folder reached through a name that differs only in letter case from another, which
    // path lies in or is; empty when there is none.
    QString ambiguous_ancestor(const QString& path) const {
        for (const QString& folder : ambiguous_) {
            if (path == folder || path.startsWith(folder + QLatin1Char('/')))
                return folder;
        }
        return {};
    }

    // A mark is the entry's path, so it stays with the folder it was made in.
    void on_row_clicked(QListWidgetItem* item) {
        loads_at_click_ = loads_;
        toggled_at_click_.clear();
        if (item->data(NOTICE_ROLE).toBool())
            return;
        if (item->data(GO_UP_ROLE).toBool()) {
            go_up();
            return;
        }
        const QString path = child_path(item->data(NAME_ROLE).toString());
        if (marked_.contains(path)) {
            marked_.remove(path);
            unmarked_at_ = order_.indexOf(path);
            order_.removeAt(unmarked_at_);
            set_row(item, false);
            show_mark_count();
            toggled_at_click_ = path;
            return;
        }
        std::optional<Refusal> refusal = unusable_refusal(item);
        if (!refusal)
            refusal = ambiguous_refusal(item);
        if (refusal) {
            // The press may begin a double click that opens the folder instead: the box waits for
            // the double-click time, so that it does not take the second press.
            pending_refusal_ = std::move(*refusal);
            refusal_timer_.start(QApplication::doubleClickInterval());
            return;
        }
        marked_.insert(path, item->data(FOLDER_ROLE).toBool());
        order_.append(path);
        unmarked_at_ = -1;
        set_row(item, true);
        show_mark_count();
        toggled_at_click_ = path;
    }

    // The press that began a double click has already acted. When it changed the folder (the
    // go-up row), the second press lands on a row of the new folder and means nothing there.
    void on_row_double_clicked(QListWidgetItem* item) {
        refusal_timer_.stop();
        if (loads_ != loads_at_click_)
            return;
        if (item->data(GO_UP_ROLE).toBool() || item->data(NOTICE_ROLE).toBool())
            on_open_requested(item);
        else
            open_folder(item, true);
    }

    void on_open_requested(QListWidgetItem* item) {
        if (item->data(NOTICE_ROLE).toBool())
            return;
        if (item->data(GO_UP_ROLE).toBool())
            go_up();
        else
            open_folder(item);
    }

    // A folder whose name cannot be addressed exactly, or whose path the CLI would read as an
    // option, is not opened: the browser stays where it is and says why. Marks stay whatever
    // folder is shown, so that entries of sibling folders can be collected.
    // A double click that opens a folder is no mark: the toggle of its first press is undone, and
    // the marks made before stay.
    void open_folder(QListWidgetItem* item, bool by_double_click = false) {
        if (!item->data(FOLDER_ROLE).toBool())
            return;
        if (const std::optional<Refusal> refusal = unusable_refusal(item)) {
            refusal_timer_.stop();
            show_refusal(*refusal);
            return;
        }
        const QString path = child_path(item->data(NAME_ROLE).toString());
        try {
            core::check_not_option_like(path.toStdString());
        } catch (const std::exception& error) {
            platform::log_line(std::string("[ERROR] Listing refused: ") + error.what());
            window_.dialogs().show_warning(QStringLiteral("Cannot open folder"),
                                           QString::fromStdString(error.what()));
            return;
        }
        if (!item->data(OTHER_CASES_ROLE).toStringList().isEmpty())
            ambiguous_.insert(path);
        if (by_double_click && toggled_at_click_ == path)
            undo_click_toggle(item, path);
        load_path(path);
    }

    void undo_click_toggle(QListWidgetItem* item, const QString& path) {
        if (marked_.remove(path) > 0) {
            order_.removeOne(path);
        } else {
            marked_.insert(path, item->data(FOLDER_ROLE).toBool());
            order_.insert(std::clamp<qsizetype>(unmarked_at_, 0, order_.size()), path);
        }
        set_row(item, marked_.contains(path));
        show_mark_count();
    }

    void go_up() {
        if (current_path_.isEmpty())
            return;
        load_path(QString::fromStdString(core::browser_parent(current_path_.toStdString())));
    }

    QString child_path(const QString& name) const {
        return current_path_.isEmpty() ? name : current_path_ + QLatin1Char('/') + name;
    }

    void do_select() {
        // Where an upload goes is one folder the user chose: the one shown when nothing is marked,
        // never the first of several.
        if (mode_ == BrowserMode::select) {
            if (order_.size() > 1) {
                window_.dialogs().show_info(
                    QStringLiteral("Choose one folder"),
                    QStringLiteral("%1 folders are marked. Mark one folder, or none to "
                                   "choose the folder shown.")
                        .arg(order_.size()));
                return;
            }
            if (order_.isEmpty()) {
                finish({{current_path_.isEmpty() ? std::string("/") : current_path_.toStdString(), true}});
                return;
            }
        }
        // Nothing marked for a download or a deletion: the browser stays open for the marks.
        if (order_.isEmpty()) {
            window_.dialogs().show_info(QStringLiteral("Nothing selected"),
                                        mode_ == BrowserMode::download
                                            ? QStringLiteral("Choose at least one folder or file.")
                                            : QStringLiteral("Choose at least one folder."));
            return;
        }
        std::vector<core::RemoteItem> items;
        for (const QString& path : order_)
            items.push_back({path.toStdString(), marked_.value(path)});
        finish(items);
    }

    void select_root() { finish({{"/", true}}); }

    // The callback may ask questions or choose folders while the browser is still open.
    void finish(const std::vector<core::RemoteItem>& items) {
        // A second press while the callback runs or the dialog closes does nothing.
        if (finished_)
            return;
        finished_ = true;
        try {
            callback_(items);
        } catch (const std::exception& error) {
            platform::log_error(std::string("[EXCEPTION] Remote browser action failed: ") + error.what());
        }
        close();
    }

    MainWindow& window_;
    BrowserCallback callback_;
    BrowserMode mode_;
    QString current_path_;
    QHash<QString, bool> marked_; // the marked entries' paths, each with whether it is a folder
    QStringList order_;           // the same paths, in the order they were marked
    QSet<QString> ambiguous_;     // folders opened through a name that differs only in letter case
    std::shared_ptr<std::atomic<bool>> listing_; // the running listing's cancel request
    bool finished_ = false;                      // the callback has been called
    int loads_ = 0;                              // folders shown so far
    int loads_at_click_ = 0;                     // the same at the last click
    QString toggled_at_click_;                   // the path whose mark the last click toggled, if any
    qsizetype unmarked_at_ = -1;                 // where in order_ the last click took a mark from
    QTimer refusal_timer_; // shows the refusal of the last press, unless a double click came
    Refusal pending_refusal_;
    QLabel* breadcrumb_ = nullptr;
    RowList* list_ = nullptr;
    QLabel* marked_count_ = nullptr;
    QPushButton* clear_marks_ = nullptr;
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
    // One browser at a time: a second press of a button that opens it finds it open.
    if (QWidget* root = window.root()) {
        for (RemoteBrowser* open : root->findChildren<RemoteBrowser*>()) {
            if (open->isVisible()) {
                open->raise();
                open->activateWindow();
                return open;
            }
        }
    }
    auto* dialog = new RemoteBrowser(window, std::move(callback), mode);
    dialog->show();
    dialog->load_path({});
    return dialog;
}

void close_remote_browsers(MainWindow& window) {
    if (QWidget* root = window.root()) {
        for (RemoteBrowser* open : root->findChildren<RemoteBrowser*>()) {
            open->reject();
        }
    }
}

} // namespace zv::gui

#include "remote_browser.moc"
