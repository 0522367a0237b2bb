/*
 * Builds the main window's widget tree and gives the rest of the program access to its controls
 * and form values. MainWindow::build creates the root window and the form values, then lets one
 * function per card add its widgets; these bind the controls to the values, keep the pointers that
 * are needed later in Widgets and append the focusable controls to the tab chain, which is applied
 * at the end. Clicks and drops run their action through guarded, apart from Cancel, which just
 * raises a flag. The widget pointers turn null when the window is destroyed, so the widget getters
 * can return null, while the form value accessors throw. build has to run before
 * register_env_observer, which needs the environment value to exist.
 */
#include "gui/main_window.hpp"

#include "core/dropped_upload.hpp"
#include "core/environment_file.hpp"
#include "core/trigger_files.hpp"
#include "gui/actions.hpp"
#include "gui/display_name.hpp"
#include "gui/environment_panel.hpp"
#include "gui/folder_picker.hpp"
#include "gui/marks.hpp"
#include "gui/startup.hpp"
#include "gui/window_icon.hpp"
#include "platform/log.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zv::gui {

namespace {

// Serves as both minimum and maximum width, so the user can change the height but not the width.
constexpr int WINDOW_WIDTH = 560;
// The height wanted, not a guaranteed one: fit_to_screen lowers it where the screen has less room.
constexpr int WINDOW_HEIGHT = 1070;
// Low enough for any screen; the cards scroll below it.
constexpr int MINIMUM_HEIGHT = 240;
// In pixels. Set on the window and inherited by its children; the width of the Environment card's
// labels is measured in the same font.
constexpr int DEFAULT_FONT_PX = 13;
// The entries of the Environment card, and the environment box above them.
constexpr int ENTRY_WIDTH = 380;

// The selectors depend on what the builders set: object names (#status_label) and dynamic
// properties (card, transparent, header, red, ring). A name or property changed in one place must
// be changed in the other, or the rule silently stops matching. Qt evaluates property selectors
// when it polishes a widget, so a property changed later needs the widget polished again. Buttons
// carry a transparent 3px border at rest so that gaining the focus recolours it without changing
// the button's size.
const char* const STYLE_SHEET = R"(
QWidget#root { background: #ebebeb; }
QScrollArea#card_scroll { background: transparent; border: none; }
QWidget#card_content { background: transparent; }
QFrame#frame { background: #f0f0f5; border-radius: 0px; }
QFrame[card="true"] { background: #F7F7FA; border-radius: 12px; }
QFrame[transparent="true"] { background: transparent; }
QLabel { color: #1a1a1a; background: transparent; }
QLabel[header="true"] { color: #222; }
QLabel#selected_path_label { color: #3366cc; }
QLabel#status_label { color: green; }
QLabel#status_label[problem="true"] { color: #c9302c; }
QPushButton {
    background: #003EFF; color: #FFFFFF; border: 3px solid transparent; border-radius: 6px;
    min-height: 22px; padding: 0px 11px;
}
/* The keyboard focus: a frame that stands out from the blue and the red alike. */
QPushButton:focus { border-color: #FFB000; }
QPushButton:hover { background: #002FCC; }
QPushButton:pressed { background: #002FCC; }
QPushButton[red="true"] { background: #d9534f; }
QPushButton[red="true"]:hover, QPushButton[red="true"]:pressed { background: #c9302c; }
QPushButton[red="true"]:focus { border-color: #1a1a1a; }
/* The ring buttons' short labels fill them; a rule here, not a style sheet of their own, which would
   take them out of the window's font. */
QPushButton[ring="true"] { padding: 0px; }
QLineEdit, QComboBox {
    background: #F9F9FA; color: #1a1a1a; border: 2px solid #979DA2; border-radius: 6px;
    min-height: 24px; padding: 0px 6px;
}
/* The drop-down button lies inside the box's rounded border, in the box's own colour; its arrow is
   drawn by the box. */
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 20px;
    border: none; background: transparent;
}
QComboBox::down-arrow { image: none; }
QProgressBar { background: #939BA2; border: none; border-radius: 4px; min-height: 8px; max-height: 8px; }
QProgressBar::chunk { background: #3B8ED0; border-radius: 4px; }
)";

// What a build works on: the window, the widgets it keeps and the focus chain.
struct Build {
    MainWindow& window;
    // Refers to the window's own widgets_, so a pointer stored here by a card builder is the one
    // the window's getters return.
    MainWindow::Widgets& widgets;
    // The controls that take the keyboard focus, in the order of the window from top to bottom, as the
    // build adds them.
    std::vector<QWidget*> tab_chain;
    // The width of the Environment card's labels, in the window's font.
    int label_width = 0;
};

// 1070 high where the free area of the window's screen has room for it, else as high as that area and
// at its top, the only place where all of it shows. The frame counts once the platform knows it.
void fit_to_screen(QWidget* window) {
    // Null when the window has no screen; the size set by build then stays.
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Title bar and borders together. Zero while the platform has not reported a frame yet, which
    // is why the fit is repeated at the first show.
    const int frame_height = frame.height() - window->height();
    const int room = available.height() - frame_height;
    // With 1040 free and a frame of 30, room is 1010, less than 1070: the window becomes 1010
    // high. With 250 free, room is 220 and the height stays at the minimum of 240.
    if (room < WINDOW_HEIGHT) {
        window->resize(WINDOW_WIDTH, std::max(MINIMUM_HEIGHT, room));
        // move places the frame, not the inner area, so the centring uses the frame's width.
        window->move(available.left() + (available.width() - frame.width()) / 2, available.top());
        return;
    }
    window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    const QRect placed = window->frameGeometry();
    // A window that fits keeps its place unless its lower edge hangs out of the free area; then it
    // moves up just far enough.
    if (placed.bottom() > available.bottom()) {
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: with a free area
        // ending at row 1199 and a frame 1100 high, the new top is 100 and the frame's last row is
        // again 1199.
        window->move(placed.left(), available.bottom() + 1 - placed.height());
    }
}

// A failure escaping a button goes to standard error; the window stays open.
template <class F> auto guarded(const char* name, F action) {
    // Returns the wrapped action without running it: button connections keep it, while the drop
    // handler and the environment observer call it at once. name is kept as a bare pointer and
    // must outlive the wrapper, as the string literals passed here do. The catch is needed because
    // Qt does not support exceptions that leave a slot and pass through its event loop.
    return [name, action] {
        try {
            action();
        } catch (const std::exception& e) {
            platform::log_error(std::string("[EXCEPTION] ") + name + ": " + e.what());
        } catch (...) {
            platform::log_error(std::string("[EXCEPTION] ") + name + ": unknown failure");
        }
    };
}

// The local paths of a drag, or nothing when any of its items is not a local file or folder.
std::optional<std::vector<std::string>> local_paths(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        // All or nothing: two files dragged together with one web link give no paths at all,
        // rather than the two files.
        if (!url.isLocalFile()) {
            return std::nullopt;
        }
        // On Windows C:/data/a becomes C:\data\a; elsewhere the path stays as it is. The
        // std::string holds UTF-8.
        paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
    }
    return paths;
}

// The environment box, with the arrow of its drop-down button drawn as a plain chevron in the text's
// colour: the style sheet keeps the button inside the box's rounded border, which leaves the arrow
// to the box.
class EnvironmentBox : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    void paintEvent(QPaintEvent* event) override {
        // The box is painted first, so that the chevron drawn afterwards lies on top of it.
        QComboBox::paintEvent(event);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // Asking the style for the arrow's rectangle keeps the chevron in the middle of the
        // drop-down button, wherever the style sheet places that button.
        const QRectF arrow =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
        const QPointF centre = arrow.center();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(palette().color(QPalette::Text), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Eight pixels wide and four high around the centre: for a centre at (100, 12) the line
        // runs from (96, 10) down to (100, 14) and up to (104, 10).
        painter.drawPolyline(
            QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
    }
};

// The close request runs on_close, which may keep the window open. Folders or files dropped from the
// desktop's file manager are uploaded.
class RootWindow : public QWidget {
  public:
    // Without setAcceptDrops Qt would deliver none of the drag events handled below.
    explicit RootWindow(MainWindow& window) : window_(window) { setAcceptDrops(true); }

  protected:
    // While a drag is over the window, the information line says where a drop would go.
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag with anything but local files is left unaccepted, and the information line stays
        // untouched.
        const std::optional<std::vector<std::string>> paths = local_paths(event->mimeData());
        if (!paths) {
            return;
        }
        event->acceptProposedAction();
        // The test of hinting_ keeps a second enter, arriving without a leave or drop between,
        // from saving the hint itself as the text to restore.
        if (QLabel* line = window_.selected_path_label(); line != nullptr && !hinting_) {
            hinting_ = true;
            // The line may carry a mark besides its words; both are saved, so that end_hint can
            // restore it as it was.
            auto* marked = qobject_cast<MarkedLabel*>(line);
            before_drag_ = {line->text(), marked != nullptr ? marked->mark() : Mark::none};
            set_line_text(line, drop_hint(paths->size()), Mark::none);
        }
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override {
        end_hint();
        QWidget::dragLeaveEvent(event);
    }

    void dropEvent(QDropEvent* event) override {
        // A drop ends the drag without a leave event, so the hint has to be taken down here too.
        // Doing it before the upload starts keeps the restored text from replacing anything the
        // upload writes to the same line.
        end_hint();
        const std::optional<std::vector<std::string>> paths = local_paths(event->mimeData());
        if (!paths) {
            return;
        }
        event->acceptProposedAction();
        // The trailing parentheses run the wrapper at once, so capturing the local paths by
        // reference holds: the lambda is finished before this function returns.
        guarded("upload_dropped", [this, &paths] { core::upload_dropped(window_.port(), *paths); })();
    }

    void closeEvent(QCloseEvent* event) override {
        if (on_close(window_)) {
            event->accept();
        } else {
            event->ignore();
        }
    }

    // The frame is known from the first show on; later shows keep the height the user chose.
    void showEvent(QShowEvent* event) override {
        // Spontaneous show events come from the window system, for example when a minimised window
        // is restored. They do not count as the first show by the program.
        if (!fitted_ && !event->spontaneous()) {
            fitted_ = true;
            fit_to_screen(this);
        }
        QWidget::showEvent(event);
    }

  private:
    QString drop_hint(std::size_t count) {
        // Read from the form at the moment of the drag, so the hint names the destination entered
        // now, not one used earlier.
        const QString remote = window_.remote_path_var().get().trimmed();
        const QString site = QString::fromStdString(
            core::entry_host_for_name(window_.host_var().get().trimmed().toStdString()));
        // The count is filled in first and the two names together in a single arg call. Chained
        // calls would also replace a %3 that happens to occur inside the site's name. An empty
        // remote path is shown as /, as in "Drop to upload 3 item(s) to example: /".
        return QStringLiteral("Drop to upload %1 item(s) to %2: %3")
            .arg(count)
            .arg(display_name(site), remote.isEmpty() ? QStringLiteral("/") : display_name(remote));
    }

    void end_hint() {
        // Without a hint on show, before_drag_ is empty or left from an earlier drag and must not
        // reach the line. This happens when a refused drag leaves the window.
        if (!hinting_) {
            return;
        }
        hinting_ = false;
        if (QLabel* line = window_.selected_path_label()) {
            set_line_text(line, before_drag_.words, before_drag_.mark);
        }
    }

    MainWindow& window_;
    bool fitted_ = false;
    // True from the moment the hint is written until end_hint; before_drag_ is meaningful just
    // during that time.
    bool hinting_ = false;
    // The information line's words and mark from before the drag.
    MarkedText before_drag_;
};

// Looks the family up once and keeps it for the program's life. Where Segoe UI is not installed,
// the system's general font takes its place. The font database needs the application object, so
// the first call has to come after that exists.
QString ui_font_family() {
    static const QString family = [] {
        const QString wanted = QStringLiteral("Segoe UI");
        return QFontDatabase::families().contains(wanted)
                   ? wanted
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

// Sizes are in pixels rather than points, matching the pixel widths and margins used throughout
// the layout.
QFont ui_font(int pixel_size, bool bold = false, bool italic = false) {
    QFont font(ui_font_family());
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Applies to the whole application, dialogs included. Fusion is drawn by Qt itself and so looks
// alike on all platforms. The style has to be set first, because the palette starts from that
// style's standard one; the palette then covers what the style sheet leaves open, such as the
// colours of selected text.
void apply_theme() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xeb, 0xeb, 0xeb));
    palette.setColor(QPalette::WindowText, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Base, QColor(0xf9, 0xf9, 0xfa));
    palette.setColor(QPalette::Text, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Highlight, QColor(0x3b, 0x8e, 0xd0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(palette);
}

// The frame has no parent yet; adding it to a layout of the window gives it one, which then owns
// and deletes it. The same goes for what label, button, entry and check_box return.
QFrame* transparent_frame(const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(name));
    frame->setProperty("transparent", true);
    return frame;
}

// A button at least width wide, and wider where its text needs it in the window's font. Return presses
// it while it has the focus, as Space does.
QPushButton* button(Build& build, const QString& text, const char* name, int width = 0, bool red = false) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(true);
    b->setCursor(Qt::PointingHandCursor);
    // With the fixed size policy a button takes exactly its natural size, and the minimum raises
    // that where it is smaller: a ring button with its two letters still becomes 40 wide.
    b->setMinimumWidth(width);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (red) {
        b->setProperty("red", true);
    }
    // The order of creation is the tab order, so a new control has to be created at its place from
    // top to bottom, whatever the order in which it is added to a layout.
    build.tab_chain.push_back(b);
    return b;
}

// Names of folders and environments reach labels, so no text is taken for markup.
QLabel* label(const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text);
    if (name != nullptr) {
        l->setObjectName(QString::fromLatin1(name));
    }
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

// Places w in the card with the outer space around it: at its natural width at the left edge, or
// stretched to the full width.
void add_row(QVBoxLayout* card, QWidget* w, QMargins space, bool stretched = false) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(space);
    row->setSpacing(0);
    row->addWidget(w, stretched ? 1 : 0);
    // The stretch takes the spare width, which would otherwise go to the widget's own cell and
    // could widen or shift it.
    if (!stretched) {
        row->addStretch(1);
    }
    card->addLayout(row);
}

// Returns the card's layout, into which the rows go; the frame itself is handed out through the
// optional frame parameter. Margins and spacing are zero, so the distances inside a card come from
// the space that each row passes to add_row.
QVBoxLayout* create_card(QVBoxLayout* parent, const char* name, QFrame** frame = nullptr) {
    auto* card = new QFrame;
    if (frame != nullptr) {
        *frame = card;
    }
    card->setObjectName(QString::fromLatin1(name));
    card->setProperty("card", true);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    parent->addWidget(card);
    return layout;
}

// A text that wraps where the card is narrower than its line: under a scroll bar, or in a wide font.
void add_text_row(QVBoxLayout* card, QLabel* text, QMargins space) {
    text->setWordWrap(true);
    add_row(card, text, space, true);
}

void section_header(QVBoxLayout* card, const QString& title) {
    auto* header = label(title);
    header->setProperty("header", true);
    header->setFont(ui_font(17, true));
    add_text_row(card, header, QMargins(10, 10, 10, 5));
}

// accessible_name: what a screen reader announces, the label before the field.
QLineEdit* entry(Build& build, const char* name, int width, TextVar& var, const QString& accessible_name) {
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setAccessibleName(accessible_name);
    e->setFixedWidth(width);
    // The variable must exist by now, which is why build creates the form values before the cards.
    var.bind(e);
    build.tab_chain.push_back(e);
    return e;
}

QCheckBox* check_box(Build& build, const QString& text, const char* name, BoolVar& var) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    var.bind(box);
    build.tab_chain.push_back(box);
    return box;
}

// Links neighbours pairwise in ascending order, as Qt requires: a chain a, b, c gives a to b, then
// b to c. With fewer than two controls the loop does nothing.
void apply_tab_order(const Build& build) {
    for (std::size_t i = 1; i < build.tab_chain.size(); ++i) {
        QWidget::setTabOrder(build.tab_chain[i - 1], build.tab_chain[i]);
    }
}

void build_environment_card(Build& build, QVBoxLayout* frame) {
    QFrame* env_card = nullptr;
    QVBoxLayout* card = create_card(frame, "env_card", &env_card);
    build.widgets.env_card = env_card;
    section_header(card, QStringLiteral("Environment"));

    QFrame* combo_row = transparent_frame("env_combo_row");
    auto* combo_layout = new QHBoxLayout(combo_row);
    combo_layout->setContentsMargins(0, 0, 0, 0);
    combo_layout->setSpacing(10);
    auto* env_label = label(QStringLiteral("Environment:"));
    // As wide as the labels of the form below, so that the box lines up with its entries.
    env_label->setFixedWidth(build.label_width);
    env_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    combo_layout->addWidget(env_label);
    auto* menu = new EnvironmentBox;
    menu->setObjectName(QStringLiteral("env_menu"));
    menu->setAccessibleName(QStringLiteral("Environment"));
    // The box is editable so that a name not in the list can be typed. NoInsert keeps Return from
    // adding typed text to the list, and without a completer the text is not completed to an
    // existing name while the user types.
    menu->setEditable(true);
    menu->setInsertPolicy(QComboBox::NoInsert);
    menu->setCompleter(nullptr);
    // As wide as the entries below it, so that both of its edges line up with theirs.
    menu->setFixedWidth(ENTRY_WIDTH);
    for (const std::string& name : build.window.environments().names) {
        menu->addItem(QString::fromStdString(name));
    }
    // Adding the first item to an empty box selects it. The selection is taken back before the box
    // is bound to its variable, so that the first environment does not pass for the user's choice.
    menu->setCurrentIndex(-1);
    build.window.env_var().bind(menu);
    build.tab_chain.push_back(menu);
    combo_layout->addWidget(menu);
    combo_layout->addStretch(1);
    add_row(card, combo_row, QMargins(10, 5, 10, 10), true);
    build.widgets.env_menu = menu;

    // The two lines show paths of any length: such a text is cut at the card's edge rather than
    // widening the cards beyond the window.
    auto* selected = new MarkedLabel(QStringLiteral("Selected: None"));
    selected->setObjectName(QStringLiteral("selected_path_label"));
    selected->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    add_row(card, selected, QMargins(10, 5, 10, 5), true);
    build.widgets.selected_path_label = selected;

    QFrame* status_frame = transparent_frame("status_frame");
    auto* status_layout = new QVBoxLayout(status_frame);
    status_layout->setContentsMargins(0, 0, 0, 0);
    status_layout->setSpacing(2);
    auto* status = new MarkedLabel;
    status->setObjectName(QStringLiteral("status_label"));
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At the text's size, so that a failure or cancel, upright in the error colour, reads at once.
    status->setFont(ui_font(DEFAULT_FONT_PX, false, true));
    status_layout->addWidget(status);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("status_progress"));
    // A thousand steps let the bar show tenths of a percent.
    progress->setRange(0, 1000);
    progress->setValue(0);
    progress->setTextVisible(false);
    // Of the window's 560 pixels, the side margins of content, frame and row take 20 each. That
    // leaves 500, less the vertical scroll bar, and there is no horizontal one, so anything wider
    // would be cut off.
    progress->setMinimumWidth(420);
    status_layout->addWidget(progress);
    add_row(card, status_frame, QMargins(10, 0, 10, 5), true);
    build.widgets.status_label = status;
    build.widgets.status_progress = progress;

    QFrame* form_frame = transparent_frame("form_frame");
    auto* grid = new QGridLayout(form_frame);
    grid->setContentsMargins(0, 3, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    // The entries are created inside this initializer. Braced initializers are evaluated from left
    // to right, so the tab order follows the table: user name, host, API key.
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"User Name:",
         entry(build, "user_entry", ENTRY_WIDTH, build.window.user_var(), QStringLiteral("User Name"))},
        {"Host URL:",
         entry(build, "host_entry", ENTRY_WIDTH, build.window.host_var(), QStringLiteral("Host URL"))},
        {"API Key:",
         entry(build, "api_key_entry", ENTRY_WIDTH, build.window.api_key_var(), QStringLiteral("API Key"))},
    };
    grid->setColumnMinimumWidth(0, build.label_width);
    int row = 0;
    for (const auto& [text, field] : rows) {
        grid->addWidget(label(QString::fromUtf8(text)), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(field, row, 1);
        ++row;
    }
    // Index 2 is the API key's row, shown masked; reordering the table above means changing this
    // index as well.
    rows[2].second->setEchoMode(QLineEdit::Password);
    auto* save = button(build, QStringLiteral("Save Environment to .zvc configuration. Host/apikey"),
                        "save_env_button", 380);
    // The capture binds to the MainWindow itself, not to the Build object, which is gone once
    // build returns. The reference stays valid because MainWindow's destructor deletes the
    // widgets, and the connections with them.
    QObject::connect(save, &QPushButton::clicked,
                     guarded("update_zvc_file", [&window = build.window] { update_zvc_file(window); }));
    build.widgets.save_button = save;
    auto* save_cell = new QHBoxLayout;
    save_cell->setContentsMargins(0, 5, 0, 0);
    save_cell->addWidget(save);
    save_cell->addStretch(1);
    // After the loop row is 3, so the button sits below the three entries, in their column.
    grid->addLayout(save_cell, row, 1);
    add_row(card, form_frame, QMargins(10, 5, 10, 5));

    // Kept last in the card, so that it shows below the form whenever it is shown.
    auto* remove = button(build, QStringLiteral("Remove This Environment"), "remove_button", 0, true);
    QObject::connect(remove, &QPushButton::clicked,
                     guarded("remove_current_environment",
                             [&window = build.window] { remove_current_environment(window); }));
    build.widgets.remove_button = remove;
    QFrame* remove_row = transparent_frame("remove_row");
    auto* remove_layout = new QHBoxLayout(remove_row);
    remove_layout->setContentsMargins(10, 0, 10, 5);
    remove_layout->addWidget(remove);
    remove_layout->addStretch(1);
    card->addWidget(remove_row);
    build.widgets.remove_row = remove_row;
    // Row and button both start hidden, and set_remove_button_shown switches them together. Hiding
    // the row as well takes its margins out of the card, which would otherwise leave a gap.
    remove_row->hide();
    remove->hide();
}

void build_download_card(Build& build, QVBoxLayout* frame) {
    QVBoxLayout* card = create_card(frame, "download_card");
    section_header(card, QStringLiteral("Download"));
    add_text_row(card, label(QStringLiteral("Download folders from the selected host.")),
                 QMargins(10, 0, 10, 3));
    auto* download =
        button(build, QStringLiteral("Download from remote host (Multi-Select)"), "download_button");
    // The name given to guarded serves as the label of the log line if the action throws; it has
    // no effect on what is run.
    QObject::connect(download, &QPushButton::clicked,
                     guarded("select_folders_to_download",
                             [&window = build.window] { select_folders_to_download(window); }));
    add_row(card, download, QMargins(10, 5, 10, 5));
}

void build_upload_card(Build& build, QVBoxLayout* frame) {
    QVBoxLayout* card = create_card(frame, "upload_card");
    section_header(card, QStringLiteral("Upload"));
    add_text_row(card, label(QStringLiteral("Select upload folder on the remote host:")),
                 QMargins(10, 0, 10, 3));

    QFrame* path_frame = transparent_frame("path_frame");
    auto* path_grid = new QGridLayout(path_frame);
    path_grid->setContentsMargins(0, 0, 0, 0);
    path_grid->setHorizontalSpacing(5);
    path_grid->addWidget(entry(build, "remote_path_entry", 280, build.window.remote_path_var(),
                               QStringLiteral("Select upload folder on the remote host")),
                         0, 1);
    auto* browse = button(build, QStringLiteral("Browse"), "browse_button", 80);
    QObject::connect(
        browse, &QPushButton::clicked,
        guarded("browse_remote_folders_multi", [&window = build.window] { browse_remote_path(window); }));
    path_grid->addWidget(browse, 0, 2);
    add_row(card, path_frame, QMargins(10, 5, 10, 5));

    QFrame* button_row = transparent_frame("upload_button_row");
    auto* buttons = new QHBoxLayout(button_row);
    // At the card's left edge, as every other row.
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto* folders = button(build, QStringLiteral("Upload folder(s)"), "upload_folders_button", 150);
    QObject::connect(folders, &QPushButton::clicked,
                     guarded("browse_local_folders_multi",
                             [&window = build.window] { browse_local_folders_multi(window); }));
    auto* files = button(build, QStringLiteral("Upload files"), "upload_files_button", 150);
    QObject::connect(files, &QPushButton::clicked,
                     guarded("browse_and_upload_multiple_files",
                             [&window = build.window] { browse_and_upload_multiple_files(window); }));
    auto* cancel = button(build, QStringLiteral("Cancel"), "cancel_button", 120, true);
    // The click raises the flag and returns at once, without waiting for anything to stop; the
    // work ends when the code doing it reads the flag. Storing the flag cannot throw, so guarded
    // is not needed here.
    QObject::connect(cancel, &QPushButton::clicked,
                     [&window = build.window] { window.cancel_flag().store(true); });
    buttons->addWidget(folders);
    buttons->addWidget(files);
    buttons->addWidget(cancel);
    add_row(card, button_row, QMargins(10, 5, 10, 5));

    add_row(card,
            check_box(build, QStringLiteral("Overwrite files in destination (-o)"), "overwrite_check",
                      build.window.overwrite_var()),
            QMargins(10, 0, 10, 5));
}

void build_delete_card(Build& build, QVBoxLayout* frame) {
    QVBoxLayout* card = create_card(frame, "delete_card");
    section_header(card, QStringLiteral("Delete"));
    add_text_row(card, label(QStringLiteral("Delete folders: Mark folder and press delete selected")),
                 QMargins(10, 0, 10, 3));
    // This button, like those for download and upload, is not in trigger_buttons, so
    // set_trigger_buttons_enabled leaves it as it is.
    auto* remove = button(build, QStringLiteral("Delete Folder(s) on Remote Host"), "delete_button");
    QObject::connect(
        remove, &QPushButton::clicked,
        guarded("select_folders_to_delete", [&window = build.window] { select_folders_to_delete(window); }));
    add_row(card, remove, QMargins(10, 5, 10, 5));
}

void build_cloud_card(Build& build, QVBoxLayout* frame) {
    QVBoxLayout* card = create_card(frame, "cloud_card");
    section_header(card, QStringLiteral("Zorvane cloudhosting: DatabaseBackup and recycle"));
    auto* backup_text =
        label(QStringLiteral("DatabaseBackup creates backup.txt under system/cloudhosting/backuprestore"));
    add_text_row(card, backup_text, QMargins(10, 0, 10, 3));
    auto* backup = button(build, QStringLiteral("DatabaseBackup"), "backup_button");
    QObject::connect(
        backup, &QPushButton::clicked, guarded("create_database_backup", [&window = build.window] {
            core::start_trigger_file(window.port(), "create_database_backup", core::create_database_backup);
        }));
    // The list is what set_trigger_buttons_enabled walks. The recycle button and the five ring
    // buttons join it below, which makes seven.
    build.widgets.trigger_buttons.emplace_back(backup);
    add_row(card, backup, QMargins(10, 5, 10, 5));
    auto* recycle_text = label(
        QStringLiteral("Creates recycle.txt under system/cloudhosting to trigger application pool recycle"));
    add_text_row(card, recycle_text, QMargins(10, 5, 10, 3));
    auto* recycle = button(build, QStringLiteral("Create Recycle File"), "recycle_button");
    QObject::connect(recycle, &QPushButton::clicked, guarded("create_recycle_file", [&window = build.window] {
                         core::start_trigger_file(window.port(), "create_recycle_file",
                                                  core::create_recycle_file);
                     }));
    build.widgets.trigger_buttons.emplace_back(recycle);
    add_row(card, recycle, QMargins(10, 5, 10, 5));
    add_text_row(card, label(QStringLiteral("Change release ring to:")), QMargins(10, 5, 10, 5));

    QFrame* level_frame = transparent_frame("level_frame");
    auto* levels = new QHBoxLayout(level_frame);
    levels->setContentsMargins(0, 0, 0, 0);
    levels->setSpacing(10);
    for (const char* level : {"R0", "R1", "R2", "R3", "R4"}) {
        const QString text = QString::fromLatin1(level);
        // Gives object names such as ring_r3. The temporary string may end with the loop round,
        // because button copies the name into a QString.
        const std::string name = "ring_" + text.toLower().toStdString();
        auto* ring = button(build, text, name.c_str(), 40);
        ring->setAccessibleName(QStringLiteral("Change release ring to ") + text);
        ring->setProperty("ring", true);
        // text is captured by value, since the loop's variable is gone when the click comes. The
        // action is fetched at the click, not now, so one installed later through set_ring_action
        // takes effect without rebuilding the window.
        QObject::connect(ring, &QPushButton::clicked,
                         guarded("create_and_upload_changeversion",
                                 [&window = build.window, text] { window.ring_action()(text); }));
        levels->addWidget(ring);
        build.widgets.trigger_buttons.emplace_back(ring);
    }
    add_row(card, level_frame, QMargins(10, 5, 10, 5));
}

void build_settings_card(Build& build, QVBoxLayout* frame) {
    QVBoxLayout* card = create_card(frame, "settings_card");
    section_header(card, QStringLiteral("Settings"));
    add_row(card,
            check_box(build, QStringLiteral("Split upload into 0.5 GiB batches (recommended)"),
                      "split_upload_check", build.window.split_upload_var()),
            QMargins(10, 0, 10, 0));
    add_row(card,
            check_box(build, QStringLiteral("Delete temp folders after upload"), "delete_temp_check",
                      build.window.delete_temp_var()),
            QMargins(10, 3, 10, 5));
}

// The environment the box starts with: the one the settings name while ~/.zvc holds it, else the one
// ~/.zvc marks as current, which the CLI uses; without either, the name saved, else the first.
QString initial_environment(MainWindow& window) {
    // With "test" saved: if ~/.zvc holds test, the box starts with it; if not, and prod is marked
    // as current, with prod; if nothing is marked, still with test, although the file lacks it.
    // With nothing saved or marked and the names a and b, it starts with a, and with no names at
    // all it stays empty.
    const core::EnvironmentTable& table = window.environments();
    const std::optional<std::string> saved = window.settings().text("environment");
    if (saved && table.envs.contains(*saved)) {
        return QString::fromStdString(*saved);
    }
    if (!table.current.empty()) {
        return QString::fromStdString(table.current);
    }
    if (saved) {
        return QString::fromStdString(*saved);
    }
    return table.names.empty() ? QString() : QString::fromStdString(table.names.front());
}

InitialValues initial_values(MainWindow& window) {
    // The fallback applies when the settings return no value for the key. An empty text that they
    // do return is kept, not replaced by the default.
    const auto value = [&window](const char* key, const QString& fallback) {
        const std::optional<std::string> text = window.settings().text(key);
        return text ? QString::fromStdString(*text) : fallback;
    };
    // Filled by position, so the order must match the members of InitialValues. The user name is
    // not among the values read from the settings here.
    return InitialValues{
        value("api_key", QString()),
        value("host", QString()),
        value("remote_path", QStringLiteral("System/cloudHosting/")),
        initial_environment(window),
    };
}

template <class Var> Var& existing(const QPointer<Var>& var) {
    // Callers receive a reference and cannot test it for null, so a missing value is raised as an
    // exception instead. Inside guarded this ends as a log line rather than a use of a destroyed
    // object.
    if (var.isNull()) {
        throw std::logic_error("The form values exist only while the main window is open.");
    }
    return *var;
}

} // namespace

// No widget exists yet; build creates them. The dialogs therefore get a function that asks for
// root when it is needed, instead of a pointer that would still be null here. The empty ring
// action installs the default one.
MainWindow::MainWindow()
    : dialogs_([this] { return root(); }), status_(*this), port_(make_window_port(*this)) {
    set_ring_action({});
}

MainWindow::~MainWindow() {
    // The root window has no parent, so it is deleted here. If it has been destroyed already, the
    // guarded pointer is null and the delete does nothing. It runs before the members go, while
    // the window's lambdas and references to this object are still valid.
    delete widgets_.root.data();
}

QWidget* MainWindow::build() {
    // Comes before any widget is created, so that the new widgets start with the Fusion style and
    // its palette.
    apply_theme();

    auto* window = new RootWindow(*this);
    window->setObjectName(QStringLiteral("root"));
    window->setWindowTitle(QStringLiteral("Zorvane File Manager Version 1.2"));
    window->setWindowIcon(app_icon());
    // The width stays; the height is the user's, and the cards scroll when it is too small for them.
    window->setMinimumSize(WINDOW_WIDTH, MINIMUM_HEIGHT);
    window->setMaximumWidth(WINDOW_WIDTH);
    window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the rule for #root would have no effect.
    window->setAttribute(Qt::WA_StyledBackground, true);
    window->setFont(ui_font(DEFAULT_FONT_PX));
    window->setStyleSheet(QString::fromLatin1(STYLE_SHEET));
    // Drops whatever an earlier build stored, the list of trigger buttons included, before the
    // card builders append to it.
    widgets_ = Widgets{};
    widgets_.root = window;
    Build building{*this, widgets_, {}, 0};
    // The widest of the four labels sets one width for both the environment row and the form grid,
    // which are separate layouts and would not line up by themselves. The texts repeat those in
    // build_environment_card and have to change together with them.
    for (const char* text : {"Environment:", "User Name:", "Host URL:", "API Key:"}) {
        building.label_width = std::max(
            building.label_width, QFontMetrics(window->font()).horizontalAdvance(QString::fromLatin1(text)));
    }

    // Precedes the cards, which bind their controls to these values. The environment observer is
    // registered separately, so setting the initial values does not trigger it.
    values_ = create_form_values(window, initial_values(*this));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("card_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the visible area, so the cards narrow when the vertical
    // scroll bar appears, while their height may exceed the area and scroll.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself from becoming an extra stop for the keyboard focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Leaves the viewport unpainted, so that the root's grey shows around the cards.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("card_content"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(10, 10, 10, 10);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("frame"));
    content_layout->addWidget(frame);
    auto* cards = new QVBoxLayout(frame);
    cards->setContentsMargins(10, 6, 10, 6);
    cards->setSpacing(12);

    build_environment_card(building, cards);
    build_download_card(building, cards);
    build_upload_card(building, cards);
    build_delete_card(building, cards);
    build_cloud_card(building, cards);
    build_settings_card(building, cards);
    // Takes the spare height of a tall window, which would otherwise stretch the cards themselves.
    cards->addStretch(1);
    // QScrollArea needs the content's layout to be in place before this call. From here on it owns
    // the content.
    scroll->setWidget(content);
    // setTabOrder needs both widgets in the same window, so it has to wait until the content is
    // inside the scroll area.
    apply_tab_order(building);

    // The window opens on the screen where it is shown; fit it there now, and again once its frame
    // is known.
    fit_to_screen(window);
    return window;
}

void MainWindow::register_env_observer() {
    // Throws before build, as env_var does. The variable is also the context object, so the
    // connection ends when it is destroyed. Each further call would add another connection and run
    // the update once more per write, so one call per built window is enough.
    QObject::connect(&env_var(), &TextVar::written, &env_var(), [this](const QString&) {
        guarded("update_fields_from_env", [this] { update_fields_from_env(*this); })();
    });
}

// Null before build and after the window has been destroyed; the same holds for the widget getters
// that follow, so their callers have to test the result.
QWidget* MainWindow::root() const {
    return widgets_.root.data();
}
QComboBox* MainWindow::env_menu() const {
    return widgets_.env_menu.data();
}
QPushButton* MainWindow::remove_button() const {
    return widgets_.remove_button.data();
}
QLabel* MainWindow::selected_path_label() const {
    return widgets_.selected_path_label.data();
}
QLabel* MainWindow::status_label() const {
    return widgets_.status_label.data();
}
QProgressBar* MainWindow::status_progress() const {
    return widgets_.status_progress.data();
}
QWidget* MainWindow::env_card() const {
    return widgets_.env_card.data();
}

void MainWindow::set_trigger_buttons_enabled(bool enabled) {
    QWidget* window = root();
    for (const QPointer<QPushButton>& trigger : widgets_.trigger_buttons) {
        if (trigger.isNull()) {
            continue;
        }
        // Qt moves the focus off a control that is disabled to the next one, and the scroll area
        // scrolls that into view: the cards would jump under the pointer. The focus waits on the
        // window instead and goes back to the button once the buttons return.
        if (!enabled && window != nullptr && window->focusWidget() == trigger.data()) {
            focus_return_ = trigger.data();
            window->setFocus(Qt::OtherFocusReason);
        }
        trigger->setEnabled(enabled);
    }
    // The focus goes back to the button if the window itself still holds it. If the user has moved
    // to another control meanwhile, it stays there; the note is cleared either way, so that a
    // later call cannot pull the focus away.
    if (enabled && !focus_return_.isNull()) {
        if (window != nullptr && window->focusWidget() == window) {
            focus_return_->setFocus(Qt::OtherFocusReason);
        }
        focus_return_.clear();
    }
}

// Holds add up: after holding A and then B the tooltip shows B; releasing B brings back A with the
// controls still disabled, and releasing A enables them. Each hold therefore needs its own
// release. The reason also goes to the information line, which release_environment does not
// restore.
void MainWindow::hold_environment(const QString& reason) {
    holds_.append(reason);
    show_environment_hold();
    if (QLabel* line = selected_path_label()) {
        set_line_text(line, reason, Mark::none);
    }
}

void MainWindow::release_environment(const QString& reason) {
    // Removes a single occurrence, so a reason held twice has to be released twice. The text must
    // equal the one given to hold_environment; an unknown one changes nothing.
    holds_.removeOne(reason);
    show_environment_hold();
}

void MainWindow::show_environment_hold() {
    const bool free = holds_.isEmpty();
    const QString why = free ? QString() : holds_.last();
    // Covers the environment box and the buttons that save and remove an environment; the form's
    // entries stay editable. Pointers are null before build or after the window is gone, hence the
    // test in the loop.
    for (QWidget* control : std::initializer_list<QWidget*>{
             widgets_.env_menu.data(), widgets_.save_button.data(), widgets_.remove_button.data()}) {
        if (control != nullptr) {
            control->setEnabled(free);
            control->setToolTip(bounded_tooltip(why));
        }
    }
}

// Starting a check cancels the one before, so at most one is current. The returned flag turns true
// on cancellation. It is shared, so a check that still runs can read it after the window has let
// go of it. The member pointer itself has no lock: begin, end and cancel belong on one thread, and
// just the flag may be read from another.
std::shared_ptr<std::atomic<bool>> MainWindow::begin_connection_check() {
    cancel_connection_check();
    connection_check_ = std::make_shared<std::atomic<bool>>(false);
    return connection_check_;
}

bool MainWindow::end_connection_check(const std::shared_ptr<std::atomic<bool>>& check) {
    // True means that the check is still the current one and its result counts. If A begins and
    // then B, ending A gives false and ending B gives true; ending B again gives false. The null
    // test matters while no check runs, when a null argument would otherwise equal the empty
    // member.
    if (check == nullptr || check != connection_check_) {
        return false;
    }
    connection_check_.reset();
    return true;
}

void MainWindow::cancel_connection_check() {
    // The flag is raised before the pointer is dropped, because afterwards the window has no way
    // to reach it. Nothing here waits for the check to end.
    if (connection_check_ != nullptr) {
        *connection_check_ = true;
        connection_check_.reset();
    }
}

void MainWindow::set_remove_button_shown(bool shown) {
    // Does nothing without the widgets. The environment value is also tested directly below
    // instead of through env_var(), which would throw once the form values are gone. A name of
    // blanks counts as no selection.
    if (widgets_.remove_row.isNull() || widgets_.remove_button.isNull()) {
        return;
    }
    // There is nothing to remove while no environment is selected.
    const bool selected = !values_.env.isNull() && !values_.env->get().trimmed().isEmpty();
    widgets_.remove_button->setVisible(shown && selected);
    widgets_.remove_row->setVisible(shown && selected);
}

void MainWindow::set_env_menu_values(const std::vector<std::string>& names) {
    QComboBox* menu = env_menu();
    if (menu == nullptr) {
        return;
    }
    // Replacing the list is not a write of env_var: the box keeps its text and tells nobody.
    const QString text = menu->currentText();
    // lineEdit() is not null here because build made the box editable.
    const int cursor = menu->lineEdit()->cursorPosition();
    // Silences the box until the function returns: clearing the list, adding the first item and
    // setting the text would each be announced as a change.
    const QSignalBlocker blocker(menu);
    menu->clear();
    for (const std::string& name : names) {
        menu->addItem(QString::fromStdString(name));
    }
    // With the names a and b, the text b selects index 1. A text not in the list, also one
    // differing in letter case, gives -1, which empties the box, so the text is written back
    // afterwards. That in turn moves the cursor, which is why it is restored last.
    menu->setCurrentIndex(menu->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    menu->setEditText(text);
    // The list changes while the user may be typing in the box.
    menu->lineEdit()->setCursorPosition(cursor);
}

void MainWindow::set_ring_action(RingAction action) {
    // An empty action means the default, which starts the upload for the chosen level, so
    // ring_action_ can be called without a test after construction.
    if (!action) {
        action = [this](const QString& level) {
            core::start_trigger_file(
                port(), "create_and_upload_changeversion",
                [level = level.toStdString()](core::WindowPort& window, const core::OperationStart& start) {
                    core::create_and_upload_changeversion(window, start, level);
                });
        };
    }
    ring_action_ = std::move(action);
}

// This accessor and those below throw once the window is gone. Code that may run that late has to
// test first, as set_remove_button_shown does.
TextVar& MainWindow::api_key_var() {
    return existing(values_.api_key);
}
TextVar& MainWindow::host_var() {
    return existing(values_.host);
}
TextVar& MainWindow::user_var() {
    return existing(values_.user);
}
TextVar& MainWindow::remote_path_var() {
    return existing(values_.remote_path);
}
TextVar& MainWindow::env_var() {
    return existing(values_.env);
}
BoolVar& MainWindow::overwrite_var() {
    return existing(values_.overwrite);
}
BoolVar& MainWindow::split_upload_var() {
    return existing(values_.split_upload);
}
BoolVar& MainWindow::delete_temp_var() {
    return existing(values_.delete_temp);
}

} // namespace zv::gui
