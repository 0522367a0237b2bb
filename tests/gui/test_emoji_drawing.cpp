// Every emoji the program shows, drawn in the window by the platform's font engine. The window's
// font has none of them: each comes from a fallback font, which on Windows may be a colour emoji
// font without outline metrics. scripts/windows-window-check also runs this program on Qt's Windows
// platform, whose font engine is the one that meets such a font there.

#include "gui/support/window_fixture.hpp"

#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>

namespace zv::test {
namespace {

// As the program writes them: the status and environment lines, the browser's and the picker's rows.
const QStringList EMOJI = {QStringLiteral("✅"), QStringLiteral("❌"), QStringLiteral("📁"),
                           QStringLiteral("📄"), QStringLiteral("✔"), QStringLiteral("⚠️")};

// Whether any pixel differs from the top left one, the label's background.
bool has_ink(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

class EmojiDrawing : public WindowFixture {};

TEST_F(EmojiDrawing, EveryEmojiTheProgramShowsHasAGlyphAndIsDrawn) {
    ASSERT_NE(open_window(), nullptr);
    QLabel* label = widget<QLabel>("status_label");
    ASSERT_NE(label, nullptr);
    for (const QString& emoji : EMOJI) {
        SCOPED_TRACE(emoji.toStdString());
        label->setText(emoji);
        QTextLayout layout(emoji, label->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        // Glyph 0 is a font's box for a character it does not have.
        for (const QGlyphRun& run : runs) {
            for (const quint32 glyph : run.glyphIndexes()) {
                EXPECT_NE(glyph, 0u) << "in " << run.rawFont().familyName().toStdString();
            }
        }
        EXPECT_TRUE(has_ink(label->grab().toImage()));
    }
}

} // namespace
} // namespace zv::test
