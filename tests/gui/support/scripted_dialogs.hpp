#pragma once

// Scripted answers for the dialogs seam: every box, question and chooser the program shows is
// recorded and answered from a list of expectations instead of being shown.

#include "gui/dialogs.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace zv::test {

using gui::dialogs::Answer;
using gui::dialogs::Kind;
using gui::dialogs::Request;

const char* kind_name(Kind kind);

class ScriptedDialogs {
  public:
    // Installs itself as the responder of dialogs until destroyed.
    explicit ScriptedDialogs(gui::Dialogs& dialogs);
    // Fails the test for every expectation that was never used.
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    // A request of this kind and title is expected; it takes the first matching expectation in
    // the order given. A request that matches none fails the test and gets a default answer (No,
    // no folder, no files).
    void expect(Kind kind, const QString& title, Answer answer = {});
    // The same, answering with what handler returns; handler runs on the UI thread while the
    // program waits, as a real box would.
    void expect(Kind kind, const QString& title, std::function<Answer(const Request&)> handler);

    void expect_question(const QString& title, bool yes) {
        expect(Kind::question, title, Answer{yes, {}, {}});
    }
    void expect_folder(const QString& title, const QString& folder) {
        expect(Kind::folder, title, Answer{false, folder, {}});
    }
    void expect_files(const QStringList& files) {
        expect(Kind::files, QStringLiteral("Select Files to Upload"), Answer{false, {}, files});
    }

    // Every request so far, in order, also the unexpected ones.
    std::vector<Request> requests() const;
    // The last request of the given kind and title; fails the test when there is none.
    Request last(Kind kind, const QString& title) const;
    int unused() const;

  private:
    struct Expectation {
        Kind kind;
        QString title;
        std::function<Answer(const Request&)> handler;
    };

    Answer respond(const Request& request);

    gui::Dialogs& dialogs_;
    mutable std::mutex lock_;
    std::deque<Expectation> expected_;
    std::vector<Request> seen_;
};

} // namespace zv::test
