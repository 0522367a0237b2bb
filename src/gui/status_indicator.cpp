#include "gui/status_indicator.hpp"

#include "gui/app_state.hpp"
#include "gui/main_window.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

namespace zv::gui {

namespace {

// UI thread only.
std::optional<double> g_fraction_done;
// The status line while it holds a text that an operation wrote, such as its final state, rather than
// a tick's animation. Ticks leave such a text alone; the start of the next chain gives the line back
// to them. A new window's line starts as the ticks'.
QPointer<QLabel> g_written_line;

bool line_written() {
    return !g_written_line.isNull() && g_written_line == status_label();
}

void show_status_text(const QString& text) {
    if (QLabel* label = status_label()) {
        label->setText(text);
    }
}

void show_status_value(double value) {
    if (QProgressBar* bar = status_progress()) {
        const double clamped = std::clamp(value, 0.0, 1.0);
        bar->setValue(static_cast<int>(clamped * bar->maximum() + 0.5));
    }
}

void tick(StatusChain chain) {
    if (!status_step(chain)) {
        return;
    }
    // Timers hang on root, so a chain ends with the window.
    QObject* context = root() != nullptr ? static_cast<QObject*>(root()) : QCoreApplication::instance();
    QTimer::singleShot(STATUS_TICK_MS, context, [chain] { tick(chain); });
}

} // namespace

bool status_step(StatusChain& chain) {
    if (!uploading_flag.load()) {
        if (!line_written()) {
            show_status_text(QString());
            show_status_value(0.0);
        }
        return false;
    }
    chain.dots = chain.dots == QStringLiteral("...") ? QStringLiteral(".") : chain.dots + QLatin1Char('.');
    chain.value = (chain.value + 5) % 100;
    if (!line_written()) {
        show_status_text(chain.prefix + chain.dots);
    }
    show_status_value(g_fraction_done.value_or(chain.value / 100.0));
    return true;
}

void animate_status(const QString& prefix) {
    run_on_ui([&] {
        g_written_line = nullptr;
        tick(StatusChain{prefix, QString(), 0});
    });
}

void set_status_text(const QString& text) {
    run_on_ui([&] {
        g_written_line = status_label();
        show_status_text(text);
    });
}

void set_status_value(double value) {
    run_on_ui([&] { show_status_value(value); });
}

void set_fraction_done(std::optional<double> fraction) {
    run_on_ui([fraction] {
        g_fraction_done = fraction;
        if (fraction) {
            show_status_value(*fraction);
        }
    });
}

void set_selected_text(const QString& text) {
    run_on_ui([&] {
        if (QLabel* label = selected_path_label()) {
            label->setText(text);
        }
    });
}

} // namespace zv::gui
