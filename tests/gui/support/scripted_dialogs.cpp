/*
 * Answers dialog requests from a queue of expectations and keeps a log of them. The constructor
 * registers respond with the dialogs object; expect fills the queue, and a request is logged
 * first, then takes the earliest entry whose kind and title both equal its own. One mutex guards
 * queue and log. An expectation has to be queued before the request it answers, and what is still
 * queued at destruction becomes a test failure.
 */
#include "gui/support/scripted_dialogs.hpp"

#include <gtest/gtest.h>

namespace zv::test {

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::info:
        return "info";
    case Kind::warning:
        return "warning";
    case Kind::error:
        return "error";
    case Kind::question:
        return "question";
    case Kind::folder:
        return "folder";
    case Kind::files:
        return "files";
    }
    return "?";
}

ScriptedDialogs::ScriptedDialogs(gui::Dialogs& dialogs) : dialogs_(dialogs) {
    dialogs_.set_responder([this](const Request& request) { return respond(request); });
}

ScriptedDialogs::~ScriptedDialogs() {
    // The responder holds this object's address, so it is taken out before the members go.
    dialogs_.set_responder({});
    std::lock_guard guard(lock_);
    for (const Expectation& e : expected_) {
        ADD_FAILURE() << "Expected " << kind_name(e.kind) << " \"" << e.title.toStdString()
                      << "\" was never shown";
    }
}

void ScriptedDialogs::expect(Kind kind, const QString& title, Answer answer) {
    expect(kind, title, [answer](const Request&) { return answer; });
}

void ScriptedDialogs::expect(Kind kind, const QString& title, std::function<Answer(const Request&)> handler) {
    std::lock_guard guard(lock_);
    expected_.push_back(Expectation{kind, title, std::move(handler)});
}

Answer ScriptedDialogs::respond(const Request& request) {
    std::function<Answer(const Request&)> handler;
    {
        std::lock_guard guard(lock_);
        seen_.push_back(request);
        for (auto it = expected_.begin(); it != expected_.end(); ++it) {
            if (it->kind == request.kind && it->title == request.title) {
                // Moved out and erased under the lock but called after its release, so a handler
                // may itself call expect or requests; lock_ is not recursive.
                handler = std::move(it->handler);
                expected_.erase(it);
                break;
            }
        }
    }
    if (!handler) {
        ADD_FAILURE() << "Unexpected " << kind_name(request.kind) << " \"" << request.title.toStdString()
                      << "\": " << request.text.toStdString();
        return Answer{};
    }
    return handler(request);
}

std::vector<Request> ScriptedDialogs::requests() const {
    std::lock_guard guard(lock_);
    return seen_;
}

Request ScriptedDialogs::last(Kind kind, const QString& title) const {
    std::lock_guard guard(lock_);
    // Searched from the newest back, so of two equal boxes the later one is returned.
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
        if (it->kind == kind && it->title == title) {
            return *it;
        }
    }
    ADD_FAILURE() << "No " << kind_name(kind) << " \"" << title.toStdString() << "\" was shown";
    // ADD_FAILURE does not end the test, so the caller still gets a request, with empty texts.
    return Request{kind, title, QString(), QString()};
}

int ScriptedDialogs::unused() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(expected_.size());
}

} // namespace zv::test
