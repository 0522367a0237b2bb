/*
 * Splits a closing status glyph off a text and shows the status as a small painted picture in
 * front of the words, in a label that keeps to one line. Text enters through set_line_text, which
 * takes the glyph apart with split_mark and hands words and mark to a MarkedLabel. The label's
 * size hints, its cutting and its painting all reserve the same room for the mark, and that room
 * is zero once the label's text is no longer the words the mark came with. Words that do not fit
 * are cut in the middle, and the tooltip then gives the text in a bounded number of lines.
 */
#include "gui/marks.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace zv::gui {

namespace {

struct MarkGlyph {
    const char16_t* glyph;
    Mark mark;
};

// The glyphs that close the core's texts, the longer ones first: a warning sign may carry the
// emoji presentation selector.
const MarkGlyph MARK_GLYPHS[] = {{u"\u26A0\uFE0F", Mark::warning},
                                 {u"\u2705", Mark::done},
                                 {u"\u274C", Mark::failed},
                                 {u"\u26A0", Mark::warning}};

// Connected and done share this colour; only the shape behind the check, a circle or a rounded
// square, tells them apart.
const QColor GOOD_COLOUR("#2e8b3d");
const QColor WARNING_COLOUR("#e0a100");
const QColor FAILED_COLOUR("#c9302c");

// Plain lines, each its own paragraph: a line break or a line separator starts a new one.
QString one_line(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return text;
}

} // namespace

MarkedText split_mark(const QString& text) {
    for (const MarkGlyph& entry : MARK_GLYPHS) {
        const QString glyph = QString::fromUtf16(entry.glyph);
        // The glyph must be the very last thing in the text: with a blank after it nothing
        // matches, and the text comes back whole with no mark.
        if (text.endsWith(glyph)) {
            QString words = text.chopped(glyph.size());
            while (!words.isEmpty() && words.back().isSpace()) {
                words.chop(1);
            }
            return {words, entry.mark};
        }
    }
    return {text, Mark::none};
}

QString mark_name(Mark mark) {
    switch (mark) {
    case Mark::connected:
        return QStringLiteral("Connected");
    case Mark::done:
        return QStringLiteral("Done");
    case Mark::warning:
        return QStringLiteral("Warning");
    case Mark::failed:
        return QStringLiteral("Failed");
    case Mark::none:
        break;
    }
    return {};
}

// The corners are fractions of rect, so the check scales with it: in a 20 by 20 square at the
// origin it runs from (3.6, 10.4) through (8.4, 15.2) to (16.4, 5.6). The painter's state is
// restored because callers go on drawing with their own pen.
void paint_check(QPainter& painter, const QRectF& rect, const QColor& colour) {
    QPainterPath check;
    check.moveTo(rect.left() + 0.18 * rect.width(), rect.top() + 0.52 * rect.height());
    check.lineTo(rect.left() + 0.42 * rect.width(), rect.top() + 0.76 * rect.height());
    check.lineTo(rect.left() + 0.82 * rect.width(), rect.top() + 0.28 * rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(colour, std::max(1.0, rect.height() / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(check);
    painter.restore();
}

QPixmap mark_pixmap(Mark mark, int side, qreal device_pixel_ratio) {
    const qreal ratio = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    const int logical = std::max(1, side);
    // Rounded up to whole device pixels: a side of 15 at a ratio of 1.5 needs 22.5, so 23 are
    // made. With the ratio set on the pixmap before the painter opens, all drawing below stays in
    // logical units.
    QPixmap pixmap(std::max(1, static_cast<int>(std::ceil(logical * ratio))),
                   std::max(1, static_cast<int>(std::ceil(logical * ratio))));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it is cleared first; Mark::none returns it like
    // this.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the edges are not cut, where there is room for that.
    const qreal inset = logical >= 4 ? 0.5 : 0.0;
    const QRectF area = QRectF(0, 0, logical, logical).adjusted(inset, inset, -inset, -inset);
    const qreal stroke = std::max(1.0, logical / 7.0);
    switch (mark) {
    case Mark::connected:
        painter.setPen(Qt::NoPen);
        painter.setBrush(GOOD_COLOUR);
        painter.drawEllipse(area);
        paint_check(painter, area, Qt::white);
        break;
    case Mark::done:
        painter.setPen(Qt::NoPen);
        painter.setBrush(GOOD_COLOUR);
        painter.drawRoundedRect(area, logical / 5.0, logical / 5.0);
        paint_check(painter, area, Qt::white);
        break;
    case Mark::warning: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(WARNING_COLOUR);
        painter.drawPolygon(
            QPolygonF({QPointF(area.center().x(), area.top()), area.bottomRight(), area.bottomLeft()}));
        painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap));
        const qreal x = area.center().x();
        painter.drawLine(QPointF(x, area.top() + 0.38 * area.height()),
                         QPointF(x, area.top() + 0.66 * area.height()));
        // With the round cap a single point comes out as a dot as wide as the stroke.
        painter.drawPoint(QPointF(x, area.top() + 0.82 * area.height()));
        break;
    }
    case Mark::failed: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(FAILED_COLOUR);
        painter.drawEllipse(area);
        painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
        // The middle 40 percent of the circle's box: for a side of 21 the area is 20 wide and the
        // cross spans 6.5 to 14.5.
        const QRectF cross =
            area.adjusted(0.3 * area.width(), 0.3 * area.height(), -0.3 * area.width(), -0.3 * area.height());
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
        break;
    }
    case Mark::none:
        break;
    }
    painter.end();
    return pixmap;
}

QString bounded_tooltip(const QString& text) {
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    QTextOption option;
    // A long path or name without blanks is broken inside the word instead of running past the
    // width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    bool cut = false;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        const QString plain = one_line(paragraph);
        QTextLayout layout(plain, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's start and length are read, since setting it
            // is what fills the line with text.
            line.setLineWidth(TOOLTIP_WIDTH);
            // Tested only once a further line exists, so a text of exactly TOOLTIP_LINES lines is
            // not taken as cut.
            if (lines.size() == TOOLTIP_LINES) {
                cut = true;
                break;
            }
            // Each line keeps its blanks, so that the lines together are the text.
            lines.append(plain.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        if (cut) {
            break;
        }
    }
    if (text.trimmed().isEmpty()) {
        return {};
    }
    if (cut) {
        // Eliding the line with the ellipsis already added keeps it within the width, and it ends
        // in an ellipsis whether or not words had to go.
        lines.back() =
            metrics.elidedText(lines.back() + QStringLiteral(" \u2026"), Qt::ElideRight, TOOLTIP_WIDTH);
    }
    // As rich text with every character escaped, the text is shown as written whatever it holds, and
    // only the breaks made here break it.
    return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpacePre);
}

MarkedLabel::MarkedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    // The width hint is ignored, so a long text cannot widen the window; the label takes the width
    // it is given and cuts the words to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void MarkedLabel::set_marked_text(const QString& words, Mark mark) {
    mark_ = mark;
    marked_words_ = words;
    setAccessibleDescription(mark_name(mark));
    setText(words);
    // The same words with another mark leave the QLabel's text unchanged, so the new layout and
    // repaint are asked for here.
    updateGeometry();
    update();
}

Mark MarkedLabel::mark() const {
    // A plain setText with other words makes the mark lapse without anyone having to clear it.
    return text() == marked_words_ ? mark_ : Mark::none;
}

int MarkedLabel::mark_room() const {
    if (mark() == Mark::none) {
        return 0;
    }
    const QFontMetrics metrics = fontMetrics();
    return metrics.height() + metrics.horizontalAdvance(QLatin1Char(' '));
}

QString MarkedLabel::shown_text() const {
    // With 100 pixels inside the margins, a font 16 high and a blank 4 wide, a marked text gets
    // 80. A label narrower than its mark gets 0, never a negative width.
    return fontMetrics().elidedText(one_line(text()), Qt::ElideMiddle,
                                    std::max(0, contentsRect().width() - mark_room()));
}

bool MarkedLabel::elided() const {
    // A text with a line break also counts as elided, since one_line turned the break into a
    // blank; its tooltip shows the real lines.
    return shown_text() != text();
}

QSize MarkedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {mark_room() + fontMetrics().horizontalAdvance(one_line(text())) + margins.left() +
                margins.right(),
            minimumSizeHint().height()};
}

QSize MarkedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {mark_room() + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

void MarkedLabel::paintEvent(QPaintEvent* event) {
    // The frame's painting only: QLabel's own would draw the full text beneath the cut one.
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect area = contentsRect();
    if (const Mark shown = mark(); shown != Mark::none) {
        // A low label shrinks the picture but not mark_room, so the words start at the same place.
        const int side = std::max(1, std::min(fontMetrics().height(), area.height()));
        painter.drawPixmap(area.left(), area.top() + (area.height() - side) / 2,
                           mark_pixmap(shown, side, devicePixelRatioF()));
        area.setLeft(area.left() + mark_room());
    }
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

bool MarkedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = elided() ? bounded_tooltip(text()) : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        // Handled here in every case, so the base class does not show a tooltip of its own.
        return true;
    }
    return QLabel::event(event);
}

void set_line_text(QLabel* line, const QString& text) {
    const MarkedText marked = split_mark(text);
    set_line_text(line, marked.words, marked.mark);
}

void set_line_text(QLabel* line, const QString& words, Mark mark) {
    if (line == nullptr) {
        return;
    }
    if (auto* marked = qobject_cast<MarkedLabel*>(line)) {
        marked->set_marked_text(words, mark);
    } else {
        // A plain QLabel has no place for a mark: it shows the words alone, without the glyph that
        // split_mark took off.
        line->setText(words);
    }
}

} // namespace zv::gui
