#pragma once

// The one place that shows message boxes, questions and choosers. Callable from any thread: a
// worker is handed over to the UI thread and blocks until the box is dismissed. Tests install a
// responder that records each request and answers it.

#include <QString>
#include <QStringList>
#include <functional>

namespace zv::gui::dialogs {

enum class Kind { info, warning, error, question, folder, files };

struct Request {
    Kind kind;
    QString title;
    QString text;
};

struct Answer {
    bool yes = false;  // question
    QString folder;    // folder chooser; empty when cancelled
    QStringList files; // file chooser; empty when cancelled
};

using Responder = std::function<Answer(const Request&)>;

// Replaces the real dialogs (tests); an empty responder restores them.
void set_responder(Responder responder);

void show_info(const QString& title, const QString& text);
void show_warning(const QString& title, const QString& text);
void show_error(const QString& title, const QString& text);
bool ask_yes_no(const QString& title, const QString& text);
QString choose_folder(const QString& title);
QStringList choose_files();

} // namespace zv::gui::dialogs
