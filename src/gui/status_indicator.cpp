/*
 * Shows upload progress on the window's status line and bar. The setters hop to the UI thread, and
 * animate starts a chain of timer ticks that runs while the uploading flag is set. Chains and
 * set_text share one line, so written_line_ records the label holding a fixed text, which a chain
 * then neither overwrites nor clears.
 */
#include "gui/status_indicator.hpp"

#include "gui/main_window.hpp"
#include "gui/marks.hpp"
#include "gui/ui_thread.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace zv::gui {

StatusIndicator::StatusIndicator(MainWindow& window) : window_(window) {}

// If the window has a different label by now, the old text no longer counts and a chain may write
// again.
bool StatusIndicator::line_written() const {
    return !written_line_.isNull() && written_line_ == window_.status_label();
}

void StatusIndicator::show_text(const QString& text, StatusTone tone) {
    if (QLabel* label = window_.status_label()) {
        set_line_text(label, text);
        // The style sheet colours the line by this property; progress is italic, a problem upright.
        const bool problem = tone == StatusTone::problem;
        // An unset property reads as false. Without the repolish after a change, the style sheet
        // would keep the old colour.
        if (label->property("problem").toBool() != problem) {
            label->setProperty("problem", problem);
            label->style()->unpolish(label);
            label->style()->polish(label);
            QFont font = label->font();
            font.setItalic(!problem);
            label->setFont(font);
        }
    }
}

void StatusIndicator::show_value(double value) {
    if (QProgressBar* bar = window_.status_progress()) {
        const double clamped = std::clamp(value, 0.0, 1.0);
        // Adding 0.5 rounds to the nearest step: with a maximum of 100, 0.256 becomes 26.1 and is
        // cut to 26.
        bar->setValue(static_cast<int>(clamped * bar->maximum() + 0.5));
    }
}

void StatusIndicator::tick(StatusChain chain) {
    if (!step(chain)) {
        --running_chains_;
        return;
    }
    // Timers hang on root, so a chain ends with the window.
    if (QWidget* root = window_.root()) {
        QTimer::singleShot(STATUS_TICK_MS, root, [this, chain] { tick(chain); });
    } else {
        --running_chains_;
    }
}

bool StatusIndicator::step(StatusChain& chain) {
    if (!window_.uploading_flag().load()) {
        if (!line_written()) {
            show_text(QString());
            show_value(0.0);
        }
        return false;
    }
    // From empty, the dots grow to three and restart at one; the value runs 5, 10, up to 95, then
    // 0.
    chain.dots = chain.dots == QStringLiteral("...") ? QStringLiteral(".") : chain.dots + QLatin1Char('.');
    chain.value = (chain.value + 5) % 100;
    if (!line_written()) {
        show_text(chain.prefix + chain.dots);
    }
    show_value(fraction_done_.value_or(chain.value / 100.0));
    return true;
}

// The uploading flag has to be set first: the initial tick runs at once and, with the flag clear,
// blanks the line and ends the chain.
void StatusIndicator::animate(const QString& prefix) {
    run_on_ui([&] {
        written_line_ = nullptr;
        ++running_chains_;
        tick(StatusChain{prefix, QString(), 0});
    });
}

void StatusIndicator::set_text(const QString& text, StatusTone tone) {
    run_on_ui([&] {
        written_line_ = window_.status_label();
        show_text(text, tone);
    });
}

void StatusIndicator::set_value(double value) {
    run_on_ui([&] { show_value(value); });
}

// An empty fraction does not move the bar; a running chain resumes its own sweep at the next tick.
void StatusIndicator::set_fraction_done(std::optional<double> fraction) {
    run_on_ui([&] {
        fraction_done_ = fraction;
        if (fraction) {
            show_value(*fraction);
        }
    });
}

void StatusIndicator::set_selected_text(const QString& text) {
    run_on_ui([&] {
        if (QLabel* label = window_.selected_path_label()) {
            set_line_text(label, text);
        }
    });
}

} // namespace zv::gui
