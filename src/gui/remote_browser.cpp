#include "gui/remote_browser.hpp"

#include "core/listing.hpp"
#include "core/remote_paths.hpp"
#include "gui/busy_cursor.hpp"
#include "gui/form_values.hpp"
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
#include <exception>
#include <string>

namespace zv::gui {

namespace {

constexpr int TOTAL_WIDTH = 46;
const QString LABEL_RIGHT = QStringLiteral("(dbl-click)");
const QString GO_UP_TEXT = QStringLiteral(".. (go up)");

enum Role { NAME_ROLE = Qt::UserRole, GO_UP_ROLE };

bool name_is_file(const QString& name) {
    return core::is_file(name.toStdString());
}

// icon, blank, marker, two blanks, name, blanks up to 46 code points (at least one), "(dbl-click)".
QString row_label(const QString& name, bool is_file, bool marked) {
    const QString icon = is_file ? QStringLiteral("\U0001F4C4") : QStringLiteral("\U0001F4C1");
    const QString marker = marked ? QStringLiteral("\u2714") : QStringLiteral(" ");
    const QString left = icon + ' ' + marker + "  " + name;
    // The icon is one code point but two UTF-16 units; names are ASCII.
    const qsizetype code_points = left.size() - 1;
    return left + QString(std::max<qsizetype>(1, TOTAL_WIDTH - code_points), ' ') + LABEL_RIGHT;
}

// Draws each row as a flat button across the list's width, 5 pixels in from the sides and 4 from
// its neighbours, in the row's own colours; the keyboard's current row gets a blue frame.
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
        painter->drawText(button.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics metrics(option.font);
        return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 26,
                metrics.height() + 20};
    }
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
    RemoteBrowser(BrowserCallback callback, BrowserMode mode, QWidget* parent)
        : QDialog(parent), callback_(std::move(callback)), mode_(mode) {
        setObjectName("remoteBrowser");
        setWindowTitle("Select Remote Folders");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(Qt::ApplicationModal);
        resize(520, 560);

        auto* frame = new QVBoxLayout(this);
        frame->setContentsMargins(10, 10, 10, 10);
        frame->setSpacing(0);

        breadcrumb_ = new QLabel("/", this);
        breadcrumb_->setObjectName("breadcrumb");
        breadcrumb_->setFont(QFont("Segoe UI", 14));
        breadcrumb_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        frame->addWidget(breadcrumb_);
        frame->addSpacing(12);

        list_ = new RowList(this);
        list_->setObjectName("remoteList");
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
            auto* root_button = footer_button("Use root (/)", "useRootButton");
            connect(root_button, &QPushButton::clicked, this, &RemoteBrowser::select_root);
            footer->addWidget(root_button);
        }
        footer->addStretch(1);
        auto* cancel = footer_button("Cancel", "cancelButton");
        cancel->setStyleSheet("QPushButton { background-color: #003EFF; color: white; }");
        connect(cancel, &QPushButton::clicked, this, &QDialog::close);
        footer->addWidget(cancel);
        auto* action = footer_button(action_label(mode_), "actionButton");
        connect(action, &QPushButton::clicked, this, &RemoteBrowser::do_select);
        footer->addWidget(action);
        frame->addLayout(footer);

        connect(list_, &RowList::row_clicked, this, &RemoteBrowser::on_row_clicked);
        connect(list_, &RowList::row_double_clicked, this, &RemoteBrowser::on_row_double_clicked);
        connect(list_, &RowList::open_requested, this, &RemoteBrowser::on_open_requested);
        connect(list_, &RowList::up_requested, this, &RemoteBrowser::go_up);
    }

    void load_path(const QString& path) {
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
    // listing that fails shows an empty folder.
    core::TreeListing list_folder() {
        try {
            const std::string key = platform::trim(api_key_var().get().toStdString());
            BusyCursor busy;
            return core::list_remote_folder(current_path_.toStdString(), key);
        } catch (const std::exception& error) {
            platform::log_line(std::string("[ERROR] Listing failed: ") + error.what());
            return {};
        }
    }

    void show_entries(const core::TreeListing& listing) {
        const bool folders_only = mode_ == BrowserMode::remove;
        list_->setUpdatesEnabled(false);
        const auto add = [&](const std::string& entry) {
            const QString name = QString::fromStdString(entry);
            auto* item = new QListWidgetItem(row_label(name, name_is_file(name), selected_.contains(name)));
            item->setData(NAME_ROLE, name);
            item->setBackground(QColor("#f0f0f0"));
            item->setForeground(QColor("black"));
            list_->addItem(item);
        };
        for (const std::string& name : listing.folders)
            add(name);
        if (!folders_only) {
            for (const std::string& name : listing.files)
                add(name);
        }
        list_->setUpdatesEnabled(true);
    }

    void on_row_clicked(QListWidgetItem* item) {
        if (item->data(GO_UP_ROLE).toBool()) {
            go_up();
            return;
        }
        const QString name = item->data(NAME_ROLE).toString();
        if (selected_.contains(name)) {
            selected_.remove(name);
            order_.removeOne(name);
        } else {
            selected_.insert(name);
            order_.append(name);
        }
        item->setText(row_label(name, name_is_file(name), selected_.contains(name)));
    }

    void on_row_double_clicked(QListWidgetItem* item) {
        if (item->data(GO_UP_ROLE).toBool()) {
            go_up();
            return;
        }
        open_folder(item->data(NAME_ROLE).toString());
    }

    void on_open_requested(QListWidgetItem* item) {
        if (item->data(GO_UP_ROLE).toBool())
            go_up();
        else
            open_folder(item->data(NAME_ROLE).toString());
    }

    void open_folder(const QString& name) {
        if (name_is_file(name))
            return;
        selected_.clear();
        order_.clear();
        load_path(child_path(name));
    }

    void go_up() {
        if (current_path_.isEmpty())
            return;
        load_path(QString::fromStdString(core::browser_parent(current_path_.toStdString())));
    }

    QString child_path(const QString& name) const {
        return current_path_.isEmpty() ? name : current_path_ + "/" + name;
    }

    void do_select() {
        QStringList paths;
        for (const QString& name : order_)
            paths.append(child_path(name));
        finish(paths);
    }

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

    BrowserCallback callback_;
    BrowserMode mode_;
    QString current_path_;
    QSet<QString> selected_;
    QStringList order_; // the marks in the order they were made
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

QDialog* browse_remote_folders_multi(BrowserCallback callback, BrowserMode mode) {
    auto* dialog = new RemoteBrowser(std::move(callback), mode, root());
    dialog->show();
    dialog->load_path({});
    return dialog;
}

} // namespace zv::gui

#include "remote_browser.moc"
