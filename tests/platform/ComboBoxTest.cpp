// The editable drop-down box: completion of typed text, picks from the list, and which of them
// raise the change event.
#include "Cp1251.h"
#include "StdCtrls.h"
#include "UserInput.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives a TComboBox in a shown window with synthesized keys, clicks and wheel turns, then
// compares the field text, the selected index and the change events. The handler set in SetUp
// appends a Change to changes for each event, so a test can check how many were raised and what
// the box held at that moment. Tests load entries first, then select by program, which raises no
// event, and then act as the user. Completion runs one typing routine over a table; the later
// tests cover picks, Return, focus and the wheel.
const QStringList Types = {QStringLiteral("исправление"), QStringLiteral("добавление"),
                           QStringLiteral("отменено")};
const QStringList DoneWords = {QStringLiteral("да"), QStringLiteral("нет")};
// Order matters here: "дата" stands before its own prefix "да", so typing "да" completes to index
// 0 although index 1 is an exact match. The capital in "Дом" lets "до" test matching without
// regard to case.
const QStringList SharedPrefix = {QStringLiteral("дата"), QStringLiteral("да"), QStringLiteral("Дом")};

// Keeps the order, so an index in the QStringList is the same index in the box.
std::vector<std::string> toEntries(const QStringList &items)
{
    std::vector<std::string> entries;
    for (const QString &item : items)
        entries.push_back(toCp1251(item));
    return entries;
}

// One change event as the handler saw the box.
struct Change {
    QString text;
    int index;
};

class ComboBoxTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        host.resize(300, 100);
        other->setGeometry(10, 40, 100, 21);
        box->setGeometry(10, 10, 185, 21);
        box->onChange = [this](QObject *sender) {
            EXPECT_EQ(sender, box);
            changes.push_back({box->lineEdit()->text(), box->itemIndex()});
        };
        host.show();
        // Focus and the drop-down need an exposed window; the fatal assert keeps the test body
        // from running without one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    void useEntries(const QStringList &items)
    {
        entries = items;
        box->setItemsBytes(toEntries(items));
    }

    void focusBox()
    {
        box->setFocus();
        // Focus may arrive only after events are processed, so this waits up to a second before
        // keys are sent.
        ASSERT_TRUE(QTest::qWaitFor([this] { return box->hasFocus(); }, 1000));
    }

    // Owns box and other as its children and deletes them. It must be declared before them, since
    // their initializers take its address.
    QWidget host;
    TComboBox *box = new TComboBox(&host);
    QLineEdit *other = new QLineEdit(&host);
    QStringList entries;
    std::vector<Change> changes;
};

// --- completion while typing ---

struct Typing {
    // Becomes part of the test name, so it must be unique in the table and hold only letters and
    // digits.
    const char *name;
    QStringList entries;
    int start;    // entry selected before typing, its text all highlighted; -1: empty field
    QString keys; // '\b' is Backspace
    QString text; // edit field afterwards
    QString highlighted;
    int index;
    // Total for the whole key sequence. For "дя\bо" it is 4: "д" selects index 1, "я" drops to -1,
    // Backspace changes the text with -1 kept, and "о" selects index 1 again. "Нет" gives 1, since
    // its later letters stay on the same entry.
    int changes;
};

void PrintTo(const Typing &c, std::ostream *os)
{
    *os << c.name;
}

class Completion : public ComboBoxTest, public ::testing::WithParamInterface<Typing> {};

TEST_P(Completion, TypedKeysGiveTextSelectionAndChanges)
{
    const Typing &c = GetParam();
    useEntries(c.entries);
    box->setItemIndex(c.start);
    focusBox();
    // The first key then replaces the whole text: with start 2, "о" over "отменено" leaves "о",
    // which completes to the same entry and raises nothing.
    box->lineEdit()->selectAll();

    typeKeys(box, c.keys);

    EXPECT_EQ(box->lineEdit()->text(), c.text);
    EXPECT_EQ(box->lineEdit()->selectedText(), c.highlighted);
    EXPECT_TRUE(c.text.endsWith(box->lineEdit()->selectedText())); // the rest of the entry
    EXPECT_EQ(box->itemIndex(), c.index);
    // The selected entry keeps its own spelling while the field keeps the typed one: "О" shows
    // "Отменено", but the entry's bytes are those of "отменено".
    EXPECT_EQ(box->selectedTextBytes(), c.index >= 0 ? toCp1251(c.entries[c.index]) : std::string());
    EXPECT_EQ(box->editTextBytes(), toCp1251(c.text));
    ASSERT_EQ(static_cast<int>(changes.size()), c.changes);
    if (!changes.empty()) {
        EXPECT_EQ(changes.back().index, c.index);
    }
    EXPECT_FALSE(box->view()->isVisible()) << "the list opened while typing";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ComboBox, Completion, ::testing::Values(
    //      name                          entries       start keys                            text                             highlighted                      index changes
    Typing{"FirstLetter",                 Types,        -1,   QStringLiteral("д"),            QStringLiteral("добавление"),    QStringLiteral("обавление"),     1,    1},
    Typing{"CapitalKeepsTypedCase",       Types,        -1,   QStringLiteral("О"),            QStringLiteral("Отменено"),      QStringLiteral("тменено"),       2,    1},
    Typing{"SecondLetterSameEntry",       Types,        -1,   QStringLiteral("ис"),           QStringLiteral("исправление"),   QStringLiteral("правление"),     0,    1},
    Typing{"MixedCaseLetters",            Types,        -1,   QStringLiteral("иСп"),          QStringLiteral("иСправление"),   QStringLiteral("равление"),      0,    1},
    Typing{"LatinBeginsNoEntry",          Types,        -1,   QStringLiteral("x"),            QStringLiteral("x"),             QString(),                       -1,   1},
    Typing{"CyrillicBeginsNoEntry",       Types,        -1,   QStringLiteral("я"),            QStringLiteral("я"),             QString(),                       -1,   1},
    Typing{"MismatchReplacesHighlight",   Types,        -1,   QStringLiteral("дя"),           QStringLiteral("дя"),            QString(),                       -1,   2},
    Typing{"BackspaceRemovesHighlight",   Types,        -1,   QStringLiteral("д\b"),          QStringLiteral("д"),             QString(),                       -1,   2},
    Typing{"BackspaceThenCharBefore",     Types,        -1,   QStringLiteral("д\b\b"),        QStringLiteral(""),              QString(),                       -1,   3},
    Typing{"CompletesAgainAfterBackspace",Types,        -1,   QStringLiteral("дя\bо"),        QStringLiteral("добавление"),    QStringLiteral("бавление"),      1,    4},
    Typing{"SameEntryRaisesNothing",      Types,        2,    QStringLiteral("о"),            QStringLiteral("отменено"),      QStringLiteral("тменено"),       2,    0},
    Typing{"OtherEntryOverSelection",     Types,        1,    QStringLiteral("и"),            QStringLiteral("исправление"),   QStringLiteral("справление"),    0,    1},
    Typing{"FirstEntryInListOrder",       SharedPrefix, -1,   QStringLiteral("д"),            QStringLiteral("дата"),          QStringLiteral("ата"),           0,    1},
    Typing{"ShorterEntryLaterInList",     SharedPrefix, -1,   QStringLiteral("да"),           QStringLiteral("дата"),          QStringLiteral("та"),            0,    1},
    Typing{"LaterEntryIgnoringCase",      SharedPrefix, -1,   QStringLiteral("до"),           QStringLiteral("дом"),           QStringLiteral("м"),             2,    2},
    Typing{"WholeEntryTyped",             DoneWords,    -1,   QStringLiteral("Нет"),          QStringLiteral("Нет"),           QString(),                       1,    1},
    Typing{"TypingPastTheEntry",          DoneWords,    -1,   QStringLiteral("даа"),          QStringLiteral("даа"),           QString(),                       -1,   2}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// --- picks and program changes ---

TEST_F(ComboBoxTest, ProgramSetPositionRaisesNoChange)
{
    useEntries(Types);
    focusBox();
    // The walk passes through -1, which must empty the field, and then selects again from that
    // empty state.
    for (int index : {0, 2, -1, 1}) {
        SCOPED_TRACE(index);
        box->setItemIndex(index);
        EXPECT_EQ(box->itemIndex(), index);
        EXPECT_EQ(box->lineEdit()->text(), index >= 0 ? Types[index] : QString());
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(ComboBoxTest, ArrowKeyPicksRaiseOneChangeEach)
{
    useEntries(Types);
    box->setItemIndex(0);
    focusBox();

    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].index, 1);
    EXPECT_EQ(changes[0].text, Types[1]); // the picked text is in the field before the event

    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Up);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].index, 2);
    EXPECT_EQ(changes[2].index, 1);
    EXPECT_EQ(box->selectedTextBytes(), toCp1251(Types[1]));
}

TEST_F(ComboBoxTest, MousePickFromListRaisesOneChange)
{
    useEntries(Types);
    box->setItemIndex(1);
    focusBox();
    box->showPopup();
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 1000));

    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // view itself.
    const QRect entry = list->visualRect(list->model()->index(2, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, entry.center());

    ASSERT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, 1000));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].index, 2);
    EXPECT_EQ(changes[0].text, Types[2]);
    EXPECT_EQ(box->selectedTextBytes(), toCp1251(Types[2]));
}

TEST_F(ComboBoxTest, LeavingOrReturnSelectsNoEntry)
{
    useEntries(DoneWords);
    focusBox();
    // an entry's text in the field with no entry selected: "нет", then "xнет", then "нет" again
    typeKeys(box, QStringLiteral("н"));
    // "н" has completed to "нет" with "ет" highlighted. Home drops the highlight and puts the
    // caret in front, so "x" is inserted before the text and Backspace removes just that letter,
    // without completing again.
    QTest::keyClick(box, Qt::Key_Home);
    typeKeys(box, QStringLiteral("x\b"));
    ASSERT_EQ(box->lineEdit()->text(), DoneWords[1]);
    ASSERT_EQ(box->itemIndex(), -1);
    // Typing raised events of its own, so only those after this point count against Return and the
    // loss of focus.
    const size_t typed = changes.size();

    QTest::keyClick(box, Qt::Key_Return);
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));

    EXPECT_EQ(box->itemIndex(), -1);
    EXPECT_EQ(box->lineEdit()->text(), DoneWords[1]);
    EXPECT_EQ(box->count(), DoneWords.size()) << "Return added the text as an entry";
    EXPECT_EQ(changes.size(), typed);
}

TEST_F(ComboBoxTest, WheelOverUnfocusedBoxChangesNothing)
{
    useEntries(Types);
    box->setItemIndex(1);
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));

    // One notch down and two up: a box that reacted would pass through 2 and 1 to 0, so the moves
    // cannot cancel out and hide a reaction.
    turnWheel(box, -120);
    turnWheel(box, 120);
    turnWheel(box, 120);

    EXPECT_EQ(box->itemIndex(), 1);
    EXPECT_TRUE(changes.empty());
}

} // namespace
