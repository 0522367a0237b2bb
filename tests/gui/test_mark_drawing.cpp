// The marks beside the window's lines and the icons of its rows are painted, not taken from a font,
// and no line or row depends on a glyph's size. On Windows a fall-back colour emoji font may draw at
// a size of its own and give metrics that make no sense; scripts/windows-window-check also runs this
// program on Qt's Windows platform, whose font engine is the one that meets such a font there.

#include "core/window_port.hpp"
#include "gui/folder_picker.hpp"
#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/remote_browser.hpp"
#include "gui/status_indicator.hpp"
#include "gui/support/remote_fixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPushButton>
#include <QToolTip>
#include <algorithm>
#include <filesystem>
#include <functional>

namespace zv::test {
namespace {

// What the core's texts carry and what a font might have drawn in their place.
const QStringList EMOJI = {QStringLiteral("\u2705"),     QStringLiteral("\u274C"),
                           QStringLiteral("\U0001F4C1"), QStringLiteral("\U0001F4C4"),
                           QStringLiteral("\u2714"),     QStringLiteral("\u26A0")};

bool has_emoji(const QString& text) {
    return std::any_of(EMOJI.begin(), EMOJI.end(), [&](const QString& e) { return text.contains(e); });
}

// A paint engine that keeps the texts drawn and counts the pictures.
class RecordingEngine : public QPaintEngine {
  public:
    // Claims every feature, so QPainter hands drawing on directly. With a feature missing it may
    // emulate it through an intermediate image, which would be counted as a picture.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // Pen, font and clip changes are ignored, so a text is recorded as it is handed over, whatever
    // state it would have been drawn in.
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++pictures; }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        ++pictures;
    }
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
    // Shapes are dropped. A mark or icon therefore counts only when it arrives as a pixmap or an
    // image.
    void drawPath(const QPainterPath&) override {}
    // The base class implements its two polygon overloads through each other, so at least one has
    // to be overridden even though nothing is kept here.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
    int pictures = 0;
};

// A paint target without pixels: it reports a size and a resolution, and passes whatever is
// painted on it to its own engine.
class RecordingDevice : public QPaintDevice {
  public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const but must return a pointer that can be written
    // through. The device owns the engine, so results have to be copied out before the device
    // goes.
    mutable RecordingEngine engine;

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            // Millimetres at 96 dots per inch, in whole numbers: 25.4 / 96 is 254 / 960, so 960
            // pixels give 254 mm. This agrees with the resolution returned below.
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        case PdmNumColors:
            return 0;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        // The ratio of 1 in Qt's fixed-point scale. Falling through to the default would return 96
        // here, which Qt would read as a tiny fraction of a pixel ratio.
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default: // the resolutions
            return 96;
        }
    }

  private:
    QSize size_;
};

struct Drawn {
    QStringList texts;
    int pictures = 0;
};

// What painting widget draws: its texts and its pictures.
Drawn drawn(QWidget* widget) {
    RecordingDevice device(widget->size());
    // DrawChildren alone leaves out the window background, so only what the widget and its
    // children paint is recorded.
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return {device.engine.texts, device.engine.pictures};
}

// The upper bound for a line or row, taken from the widget's own font so that it follows the
// platform: a font height of 16 allows 32 pixels.
int two_lines(const QWidget* widget) {
    return 2 * widget->fontMetrics().height();
}

// The tooltip window on screen, or null.
QWidget* shown_tooltip() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Hidden top-level widgets are skipped, because Qt may keep a tooltip's widget for a while
        // after it has been hidden.
        if (top->isVisible() && top->windowType() == Qt::ToolTip) {
            return top;
        }
    }
    return nullptr;
}

// Searches all descendants, hidden ones included. A widget that is no label, button or line edit
// adds only its tooltip. List items are not widgets, so the browser test checks their painted
// texts separately.
void expect_no_emoji_in_any_text(QWidget* window) {
    EXPECT_FALSE(has_emoji(window->windowTitle()));
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            text = edit->text();
        }
        EXPECT_FALSE(has_emoji(text + w->toolTip()))
            << w->objectName().toStdString() << ": " << text.toStdString();
    }
}

class MarkDrawing : public RemoteWindowTest {};

// Each final state as an operation or the connection check writes it, through the window's port.
TEST_F(MarkDrawing, LinesShowTheirWordsWithAPaintedMarkOneLineHigh) {
    using gui::Mark;
    core::WindowPort& port = main_window.port();
    const struct {
        const char* what;
        std::function<void()> write;
        QLabel* line;
        QString words;
        Mark mark;
    } cases[] = {
        {"connected", [] {}, main_window.selected_path_label(),
         "Selected: " + QString::fromStdString(DEMO_ENV) + " (Connected)", Mark::connected},
        {"success", [&] { port.set_status_text("Upload complete \u2705"); }, main_window.status_label(),
         "Upload complete", Mark::done},
        {"cancel", [&] { port.set_status_problem("Upload canceled \u274C"); }, main_window.status_label(),
         "Upload canceled", Mark::failed},
        {"some folders",
         [&] { port.set_selected_text("Selected: Done, 1 of 3 folder(s) uploaded \u26A0\uFE0F"); },
         main_window.selected_path_label(), "Selected: Done, 1 of 3 folder(s) uploaded", Mark::warning},
        {"progress", [&] { port.set_selected_text("Uploading folder 1/2: alpha"); },
         main_window.selected_path_label(), "Uploading folder 1/2: alpha", Mark::none},
    };
    // The first case's line is the start's connection check.
    ASSERT_TRUE(wait_for_check());
    // The order matters: the first case writes nothing and reads the line as the check left it, so
    // it has to run before the cases that write to that same line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        // The window hands out a plain QLabel pointer, and mark() needs the derived type. The
        // assertion stops the test before a failed cast is dereferenced.
        auto* line = qobject_cast<gui::MarkedLabel*>(c.line);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), c.words);
        EXPECT_EQ(line->mark(), c.mark);
        // A painted mark has no text, so its name must be available to assistive tools through the
        // description.
        EXPECT_EQ(line->accessibleDescription(), gui::mark_name(c.mark));
        EXPECT_GT(line->height(), 0);
        EXPECT_LE(line->height(), two_lines(line));
        const Drawn painted = drawn(line);
        // Qt may deliver one line as several text items, hence the join. Equality shows that the
        // words were neither shortened nor joined by a glyph for the mark.
        EXPECT_EQ(painted.texts.join(QString()), c.words);
        EXPECT_EQ(painted.pictures, c.mark == Mark::none ? 0 : 1);
    }
    expect_no_emoji_in_any_text(main_window.root());
}

TEST_F(MarkDrawing, EveryMarkIsDrawnAtAnySize) {
    for (const gui::Mark mark :
         {gui::Mark::connected, gui::Mark::done, gui::Mark::warning, gui::Mark::failed}) {
        // Zero and negative sides are included since a font with senseless metrics could lead to
        // them; even then a visible mark is required.
        for (const int side : {-3, 0, 1, 16, 109}) {
            SCOPED_TRACE(gui::mark_name(mark).toStdString() + " " + std::to_string(side));
            const QImage image = gui::mark_pixmap(mark, side, 1.5).toImage();
            ASSERT_FALSE(image.isNull());
            bool ink = false;
            // Both loops stop at the first pixel that is not fully transparent, so faint ink is
            // enough.
            for (int y = 0; y < image.height() && !ink; ++y) {
                for (int x = 0; x < image.width() && !ink; ++x) {
                    ink = qAlpha(image.pixel(x, y)) > 0;
                }
            }
            EXPECT_TRUE(ink);
        }
    }
}

// The mouse resting on the information line shows the whole text only where the line cuts it, in a
// tooltip of bounded size.
TEST_F(MarkDrawing, TheInformationLinesTooltipIsBounded) {
    // Without this wait the result of the connection check could replace the text of a case while
    // it is being tested.
    ASSERT_TRUE(wait_for_check());
    QLabel* line = main_window.selected_path_label();
    // 600 characters without a break test the width bound, since wrapping at spaces cannot help
    // there; the 400 words after them test the height bound.
    const QString long_text = QStringLiteral("Selected: Done ") + QString(600, QLatin1Char('x')) +
                              QStringLiteral(" and ") + QStringLiteral("word ").repeated(400) +
                              QStringLiteral("\u2705");
    const struct {
        const char* what;
        QString text;
        bool tooltip;
    } cases[] = {
        {"short", QStringLiteral("Selected: Done \u2705"), false},
        {"empty", QString(), false},
        {"long", long_text, true},
        {"several lines", QStringLiteral("Environments could not be read: a\nb\nc"), true},
    };
    const QFontMetrics tips(QToolTip::font());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QToolTip::hideText();
        // Hiding a tooltip may take effect with a delay. Without the wait, the tooltip of one case
        // could be taken for that of the next.
        ASSERT_TRUE(wait_until([] { return shown_tooltip() == nullptr; }));
        main_window.status().set_selected_text(c.text);
        const QPoint inside = line->rect().center();
        QHelpEvent help(QEvent::ToolTip, inside, line->mapToGlobal(inside));
        // Sends the event a resting mouse would cause, so no real pointer is needed. The handler
        // has run when sendEvent returns.
        QApplication::sendEvent(line, &help);
        if (!c.tooltip) {
            EXPECT_EQ(shown_tooltip(), nullptr);
            continue;
        }
        ASSERT_TRUE(wait_until([] { return shown_tooltip() != nullptr; }));
        const QWidget* tip = shown_tooltip();
        EXPECT_FALSE(has_emoji(QToolTip::text()));
        EXPECT_GT(tip->width(), 0);
        EXPECT_GT(tip->height(), 0);
        // Its lines and its own frame.
        EXPECT_LE(tip->width(), gui::TOOLTIP_WIDTH + 4 * tips.height());
        EXPECT_LE(tip->height(), (gui::TOOLTIP_LINES + 2) * tips.lineSpacing());
    }
    QToolTip::hideText();
}

TEST_F(MarkDrawing, BrowserRowsAreAtMostTwoLinesHighAndShowTheirNamesInFull) {
    QDialog* dialog = gui::browse_remote_folders_multi(
        main_window, [](const auto&) {}, gui::BrowserMode::select);
    // The rows may arrive after the dialog has opened, so an empty list means that the wait goes
    // on.
    ASSERT_TRUE(wait_until([&] { return browser() == dialog && !row_names(dialog).isEmpty(); }));
    QListWidget* list = rows(dialog);
    const QStringList names = row_names(dialog);
    // A marked row as well, which keeps its height.
    click_row(dialog, QStringLiteral("Images"));
    ASSERT_TRUE(wait_until([&] {
        return row(dialog, QStringLiteral("Images"))
            ->data(Qt::AccessibleDescriptionRole)
            .toString()
            .contains("marked");
    }));
    // An item view paints its rows on the viewport, so that is the widget to record.
    const Drawn painted = drawn(list->viewport());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QRect rect = list->visualItemRect(row(dialog, name));
        EXPECT_GT(rect.height(), 0);
        EXPECT_LE(rect.height(), two_lines(list));
        // The list must hold the exact name as one item; a name shortened with an ellipsis would
        // not match.
        EXPECT_TRUE(painted.texts.contains(name)) << painted.texts.join(QStringLiteral(" | ")).toStdString();
    }
    for (const QString& text : painted.texts) {
        EXPECT_FALSE(has_emoji(text)) << text.toStdString();
    }
    // An icon for each row.
    EXPECT_GE(painted.pictures, names.size());
    expect_no_emoji_in_any_text(dialog);
    dialog->close();
}

TEST_F(MarkDrawing, PickerRowsAreAtMostTwoLinesHighWithTheirWholeRemoveButton) {
    const QString folder = QString::fromStdString((sandbox.work() / "alpha").string());
    std::filesystem::create_directories(folder.toStdString());
    // The chooser's answer has to be queued before the picker is opened below.
    dialogs.expect_folder("Select Folder", folder);
    gui::browse_local_folders_multi(main_window);
    QDialog* picker = nullptr;
    QPushButton* remove = nullptr;
    // The lambda fills both outer pointers on each try, so they are valid for use once the wait
    // has succeeded.
    ASSERT_TRUE(wait_until([&] {
        picker = main_window.root()->findChild<QDialog*>("local_folder_picker");
        remove = picker != nullptr ? picker->findChild<QPushButton*>("remove_folder_button") : nullptr;
        return remove != nullptr && remove->isVisible();
    }));
    QWidget* row = remove->parentWidget();
    EXPECT_EQ(row->objectName(), "folder_row");
    EXPECT_GT(row->height(), 0);
    EXPECT_LE(row->height(), two_lines(row));
    // geometry() is given in the parent's coordinates, the same as the row's rect(), so the two
    // compare without mapping.
    EXPECT_TRUE(row->rect().contains(remove->geometry())) << "the Remove button is cut";
    const Drawn painted = drawn(row);
    // The folder's name must be painted as an item of its own; a full path ending in it would not
    // match.
    EXPECT_TRUE(painted.texts.contains(QStringLiteral("alpha")))
        << painted.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_GE(painted.pictures, 1);
    expect_no_emoji_in_any_text(picker);
    picker->close();
}

} // namespace
} // namespace zv::test
