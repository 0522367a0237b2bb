// Form values and their fields: every write tells the observers exactly once.

#include "gui/form_values.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using zv::gui::BoolVar;
using zv::gui::TextVar;

// Fixture with an editable combo box and a plain line edit in one shown window, the combo bound to
// a text value. The spy listens before SetUp binds the combo, so a write made by the binding
// itself would be counted.
class BoundCombo : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        combo = new QComboBox;
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        // The default completer of an editable combo finishes typed text inline; with it, typing
        // "a" could put "alpha" in the box and spoil the keystroke counts.
        combo->setCompleter(nullptr);
        combo->addItems({"alpha", "beta"});
        other = new QLineEdit;
        layout->addWidget(combo);
        layout->addWidget(other);
        var.bind(combo);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QStringList writes() const {
        QStringList values;
        for (const QList<QVariant>& call : spy) {
            values << call.at(0).toString();
        }
        return values;
    }

    void choose_from_list(int row) {
        // Picks a row the way a user does, through the popup and the mouse. Setting the index from
        // code would not go through the same path when the row is already current.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
        const QRect item = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 5000));
    }

    QWidget window;
    QComboBox* combo = nullptr;
    QLineEdit* other = nullptr;
    TextVar var{QStringLiteral("beta")};
    QSignalSpy spy{&var, &TextVar::written};
};

TEST_F(BoundCombo, ShowsTheInitialValueWithoutAWrite) {
    EXPECT_EQ(combo->currentText(), "beta");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(BoundCombo, EveryProgramWriteIsToldAlsoWithTheSameValue) {
    var.set("beta");
    var.set("beta");
    var.set("gamma");
    EXPECT_EQ(writes(), QStringList({"beta", "beta", "gamma"}));
    EXPECT_EQ(combo->currentText(), "gamma");
}

TEST_F(BoundCombo, EachKeystrokeIsOneWrite) {
    combo->lineEdit()->clear();
    // Emptying the edit may count as a write of its own; dropping it leaves just the three key
    // presses to compare.
    spy.clear();
    QTest::keyClicks(combo->lineEdit(), "al");
    QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(writes(), QStringList({"a", "al", "a"}));
    EXPECT_EQ(var.get(), "a");
}

TEST_F(BoundCombo, AChoiceFromTheListIsOneWriteEvenWithTheSameText) {
    choose_from_list(0);
    EXPECT_EQ(writes(), QStringList({"alpha"}));
    // Neither the index nor the text changes this time, so a binding that listened for changes
    // alone would miss the choice.
    choose_from_list(0);
    EXPECT_EQ(writes(), QStringList({"alpha", "alpha"}));
    EXPECT_EQ(var.get(), "alpha");
}

TEST_F(BoundCombo, LeavingTheBoxIsNoWrite) {
    combo->lineEdit()->setFocus();
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), "alpha");
    spy.clear();
    // Moving the focus ends the editing of "alpha", which also matches a list entry; neither may
    // be told as another write.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(var.get(), "alpha");
}

TEST(BoundEntry, FollowsTypingAndProgramWrites) {
    QLineEdit edit;
    TextVar var(QStringLiteral(" start "));
    var.bind(&edit);
    EXPECT_EQ(edit.text(), " start ");
    // Created after the binding, so the count starts with the clearing below.
    QSignalSpy spy(&var, &TextVar::written);
    edit.clear();
    QTest::keyClicks(&edit, "ab ");
    EXPECT_EQ(var.get(), "ab ");
    var.set("new");
    EXPECT_EQ(edit.text(), "new");
    // Clearing, three keystrokes, one program write.
    EXPECT_EQ(spy.count(), 5);
}

TEST(BoundCheckBox, FollowsClicksAndProgramWrites) {
    QCheckBox box;
    BoolVar var(true);
    var.bind(&box);
    EXPECT_TRUE(box.isChecked());
    box.click();
    EXPECT_FALSE(var.get());
    var.set(true);
    EXPECT_TRUE(box.isChecked());
}

} // namespace
