#pragma once

// The marks the window draws beside its words, and the one-line labels that carry them. The marks
// are painted, never taken from a font: a fall-back emoji font may be a bitmap at a size of its own,
// and a layout that followed its glyphs could grow without bound or shrink below zero.

#include <QLabel>
#include <QPixmap>
#include <QString>

class QPainter;
class QFont;

namespace zv::gui {

enum class Mark { none, connected, done, warning, failed };

// A text as the core writes it, with its closing mark glyph taken off and named.
struct MarkedText {
    QString words;
    Mark mark = Mark::none;
};

MarkedText split_mark(const QString& text);

// What a screen reader says for the mark; empty for none.
QString mark_name(Mark mark);

// The mark as a square of side logical pixels (at least 1), for a screen of device_pixel_ratio.
QPixmap mark_pixmap(Mark mark, int side, qreal device_pixel_ratio);

// A check stroke across rect, in colour.
void paint_check(QPainter& painter, const QRectF& rect, const QColor& colour);

// A tooltip for text: wrapped at word boundaries (or anywhere inside a word longer than a line) to
// lines of at most TOOLTIP_WIDTH pixels in the tooltips' font, at most TOOLTIP_LINES of them (the last
// one cut with "…"), and shown as written. Empty for an empty text.
inline constexpr int TOOLTIP_WIDTH = 480;
inline constexpr int TOOLTIP_LINES = 8;
QString bounded_tooltip(const QString& text);

// One line of text with an optional mark before it. It is always one line of its font high; a text
// too long for it is cut in the middle, so that both its start and the end of a path stay in view,
// and its tooltip holds the whole text. text() is always the whole text, without the mark; the mark
// shows only beside the words it was set with (a later setText drops it).
class MarkedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit MarkedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void set_marked_text(const QString& words, Mark mark);
    Mark mark() const;
    bool elided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    int mark_room() const;
    QString shown_text() const;

    Mark mark_ = Mark::none;
    QString marked_words_;
};

// Sets a line of the window: a MarkedLabel shows the text's closing mark as a mark, any other label
// the words alone.
void set_line_text(QLabel* line, const QString& text);
void set_line_text(QLabel* line, const QString& words, Mark mark);

} // namespace zv::gui
