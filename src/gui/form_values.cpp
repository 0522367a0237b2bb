#include "gui/form_values.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace zv::gui {

namespace {

// The box's current item follows its text. An editable box whose text names another item than
// the current one picks that item when it loses the focus, and tells it as a choice from the list.
void follow_text(QComboBox* combo) {
    const int index = combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0 && index != combo->currentIndex()) {
        combo->setCurrentIndex(index);
    }
}

} // namespace

TextVar::TextVar(QString initial, QObject* parent) : QObject(parent), value_(std::move(initial)) {}

void TextVar::set(const QString& value) {
    value_ = value;
    writing_ = true;
    if (edit_ != nullptr && edit_->text() != value) {
        edit_->setText(value);
    }
    if (combo_ != nullptr) {
        if (combo_->currentText() != value) {
            combo_->setEditText(value);
        }
        follow_text(combo_);
    }
    writing_ = false;
    emit written(value_);
}

void TextVar::take_from_widget(const QString& value) {
    if (writing_) {
        return;
    }
    value_ = value;
    if (combo_ != nullptr) {
        writing_ = true;
        follow_text(combo_);
        writing_ = false;
    }
    emit written(value_);
}

void TextVar::bind(QLineEdit* edit) {
    edit_ = edit;
    edit->setText(value_);
    connect(edit, &QLineEdit::textChanged, this, &TextVar::take_from_widget);
}

void TextVar::bind(QComboBox* combo) {
    combo_ = combo;
    combo->setEditText(value_);
    follow_text(combo);
    // One write per user action: a keystroke in the editor, or a choice from the list even when it
    // leaves the text as it was. The list's own text changes are not writes of their own.
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, &TextVar::take_from_widget);
    connect(combo, &QComboBox::activated, this,
            [this, combo](int) { take_from_widget(combo->currentText()); });
}

BoolVar::BoolVar(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void BoolVar::set(bool value) {
    value_ = value;
    if (box_ != nullptr) {
        box_->setChecked(value);
    }
}

void BoolVar::bind(QCheckBox* box) {
    box_ = box;
    box->setChecked(value_);
    connect(box, &QCheckBox::toggled, this, [this](bool checked) { value_ = checked; });
}

FormValues create_form_values(QObject* owner, const InitialValues& initial) {
    FormValues values;
    values.api_key = new TextVar(initial.api_key, owner);
    values.host = new TextVar(initial.host, owner);
    values.remote_path = new TextVar(initial.remote_path, owner);
    values.user = new TextVar(QString(), owner);
    values.env = new TextVar(initial.environment, owner);
    values.overwrite = new BoolVar(true, owner);
    values.split_upload = new BoolVar(true, owner);
    values.delete_temp = new BoolVar(true, owner);
    return values;
}

} // namespace zv::gui
