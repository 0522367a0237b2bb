/*
 * Plays the window's side of an operation from a script and keeps a log of what the operation did
 * to it. Boxes, questions and status writes go through record, which appends an event and then
 * tells the observer; show_box and ask_yes_no afterwards use up one matching expectation. One
 * mutex guards the form values, expectations, events and holds, because the test and the operation
 * may run on different threads. The observer and on_show run with that mutex released, so they may
 * call back into the port. The query methods filter a copy of the log.
 */
#include "core/support/scripted_port.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace zv::test {

const char* box_kind_name(core::BoxKind kind) {
    switch (kind) {
    case core::BoxKind::info:
        return "info";
    case core::BoxKind::warning:
        return "warning";
    case core::BoxKind::error:
        return "error";
    }
    // Reached for a value outside the three enumerators. With no default label, compilers can warn
    // here when a kind is added.
    return "?";
}

// The options are entered one by one because form_snapshot would read an option missing from the
// map as false.
ScriptedPort::ScriptedPort(const std::filesystem::path& settings_file)
    : options_{{core::Option::overwrite, true},
               {core::Option::split_upload, true},
               {core::Option::delete_temp, true}},
      settings_(platform::path_text(settings_file)) {}

ScriptedPort::~ScriptedPort() {
    // Whatever is still in the list was not used up by show_box or ask_yes_no. No lock is taken:
    // by now no other thread may be using the port.
    for (const Expectation& expectation : expected_) {
        ADD_FAILURE() << "Expected but never shown: "
                      << (expectation.kind == WindowEvent::Kind::question ? "question"
                                                                          : box_kind_name(expectation.box))
                      << " \"" << expectation.title << "\"";
    }
}

void ScriptedPort::set_field(core::Field which, const std::string& value) {
    const std::lock_guard lock(lock_);
    fields_[which] = value;
}

void ScriptedPort::set_option(core::Option which, bool value) {
    const std::lock_guard lock(lock_);
    options_[which] = value;
}

void ScriptedPort::expect_box(core::BoxKind kind, const std::string& title,
                              std::function<void(const std::string&)> on_show) {
    const std::lock_guard lock(lock_);
    // The false is a filler for the answer, which show_box does not read.
    expected_.push_back({WindowEvent::Kind::box, kind, title, false, std::move(on_show)});
}

void ScriptedPort::expect_question(const std::string& title, bool answer) {
    const std::lock_guard lock(lock_);
    // The box kind is a filler here: ask_yes_no matches a question by its title alone.
    expected_.push_back({WindowEvent::Kind::question, core::BoxKind::info, title, answer, {}});
}

void ScriptedPort::on_event(std::function<void(const WindowEvent&)> observer) {
    const std::lock_guard lock(lock_);
    observer_ = std::move(observer);
}

std::vector<WindowEvent> ScriptedPort::events() const {
    const std::lock_guard lock(lock_);
    return events_;
}

std::vector<WindowEvent> ScriptedPort::boxes() const {
    std::vector<WindowEvent> out;
    // The loop runs over the copy that events() returns, so the lock is not held while filtering
    // and later events do not disturb it.
    for (const WindowEvent& event : events()) {
        if (event.kind == WindowEvent::Kind::box || event.kind == WindowEvent::Kind::question) {
            out.push_back(event);
        }
    }
    return out;
}

std::string ScriptedPort::box_text(core::BoxKind kind, const std::string& title) const {
    // An optional tells a box shown with empty text from one that was not shown at all.
    std::optional<std::string> text;
    for (const WindowEvent& event : events()) {
        if (event.kind == WindowEvent::Kind::box && event.box == kind && event.title == title) {
            text = event.text;
        }
    }
    if (!text) {
        ADD_FAILURE() << "No " << box_kind_name(kind) << " box \"" << title << "\" was shown";
    }
    // ADD_FAILURE does not stop the test, so the caller still needs a string to go on with.
    return text.value_or("");
}

std::vector<std::string> ScriptedPort::texts(WindowEvent::Kind kind) const {
    std::vector<std::string> out;
    for (const WindowEvent& event : events()) {
        if (event.kind == kind) {
            out.push_back(event.text);
        }
    }
    return out;
}

std::vector<double> ScriptedPort::values(WindowEvent::Kind kind) const {
    std::vector<double> out;
    for (const WindowEvent& event : events()) {
        if (event.kind == kind) {
            out.push_back(event.value);
        }
    }
    return out;
}

core::FormSnapshot ScriptedPort::form_snapshot() {
    const std::lock_guard lock(lock_);
    // The values are given by position and must follow the order of FormSnapshot's members. A
    // field the test has not set is created by operator[] as an empty string, which is why this
    // needs the lock although it looks like a read.
    return core::FormSnapshot{fields_[core::Field::api_key],        fields_[core::Field::host],
                              fields_[core::Field::user],           fields_[core::Field::remote_path],
                              fields_[core::Field::environment],    options_[core::Option::overwrite],
                              options_[core::Option::split_upload], options_[core::Option::delete_temp]};
}

void ScriptedPort::begin_operation(const std::string& reason) {
    const std::lock_guard lock(lock_);
    holds_.push_back(reason);
}

void ScriptedPort::end_operation(const std::string& reason) {
    const std::lock_guard lock(lock_);
    // Removes one entry, the oldest with this reason, so two operations with the same reason need
    // two ends. The reason must be held: each call has to follow its own begin_operation.
    holds_.erase(std::find(holds_.begin(), holds_.end(), reason));
}

std::vector<std::string> ScriptedPort::holds() const {
    const std::lock_guard lock(lock_);
    return holds_;
}

void ScriptedPort::record(const WindowEvent& event) {
    std::function<void(const WindowEvent&)> observer;
    {
        const std::lock_guard lock(lock_);
        events_.push_back(event);
        // Copied under the lock and called after it is released. The mutex is not recursive, so an
        // observer calling events() or set_field() would otherwise deadlock. The event is already
        // in the log when the observer sees it.
        observer = observer_;
    }
    if (observer) {
        observer(event);
    }
}

void ScriptedPort::show_box(core::BoxKind kind, const std::string& title, const std::string& text) {
    // Recorded before the search, so an unexpected box also appears in events().
    record({WindowEvent::Kind::box, kind, title, text});
    std::function<void(const std::string&)> on_show;
    {
        const std::lock_guard lock(lock_);
        auto it = expected_.begin();
        // Searches from the front and passes over entries that do not match, so boxes with
        // different titles may come in any order, while equal expectations are used up in the
        // order they were added.
        while (it != expected_.end() &&
               !(it->kind == WindowEvent::Kind::box && it->box == kind && it->title == title)) {
            ++it;
        }
        if (it == expected_.end()) {
            ADD_FAILURE() << "Unexpected " << box_kind_name(kind) << " box \"" << title << "\": " << text;
            return;
        }
        // Moved out first because erase destroys the entry; the call itself waits until the lock
        // is released.
        on_show = std::move(it->on_show);
        expected_.erase(it);
    }
    if (on_show) {
        on_show(text);
    }
}

bool ScriptedPort::ask_yes_no(const std::string& title, const std::string& text) {
    record({WindowEvent::Kind::question, core::BoxKind::info, title, text});
    const std::lock_guard lock(lock_);
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
        if (it->kind == WindowEvent::Kind::question && it->title == title) {
            // Copied before erase makes the iterator invalid.
            const bool answer = it->answer;
            expected_.erase(it);
            return answer;
        }
    }
    ADD_FAILURE() << "Unexpected question \"" << title << "\": " << text;
    // An unscripted question is answered with no, so the operation can go on after the failure is
    // noted.
    return false;
}

void ScriptedPort::set_status_text(const std::string& text) {
    // This and the writers below fill just the members their kind uses. Asking for the wrong kind
    // gives fillers: texts of status_value are empty strings, and values of status_text are 0.0.
    record({WindowEvent::Kind::status_text, core::BoxKind::info, {}, text});
}

void ScriptedPort::set_status_problem(const std::string& text) {
    record({WindowEvent::Kind::status_problem, core::BoxKind::info, {}, text});
}

void ScriptedPort::set_status_value(double value) {
    record({WindowEvent::Kind::status_value, core::BoxKind::info, {}, {}, value});
}

void ScriptedPort::set_selected_text(const std::string& text) {
    record({WindowEvent::Kind::selected_text, core::BoxKind::info, {}, text});
}

void ScriptedPort::animate_status(const std::string& prefix) {
    record({WindowEvent::Kind::animate, core::BoxKind::info, {}, prefix});
}

void ScriptedPort::set_fraction_done(std::optional<double> fraction) {
    record({WindowEvent::Kind::fraction, core::BoxKind::info, {}, {}, fraction.value_or(-1.0)});
}

void ScriptedPort::set_trigger_buttons_enabled(bool enabled) {
    record({WindowEvent::Kind::trigger_buttons, core::BoxKind::info, {}, {}, enabled ? 1.0 : 0.0});
}

} // namespace zv::test
