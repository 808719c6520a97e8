// The text fields: pasting with nothing on the clipboard, the memo's line breaks, and stored lines
// whose bytes the memo must give back as they were.
#include "Cp1251.h"
#include "StdCtrls.h"
#include "UserInput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Shows an edit, a choice box and a memo in one window, each with known content. The tests drive
// them with real key events, so the window must be exposed and the field focused first.
class TextFieldTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        host.resize(400, 200);
        edit->setGeometry(10, 10, 200, 21);
        box->setGeometry(10, 40, 200, 21);
        memo->setGeometry(10, 70, 300, 100);
        box->setItemsBytes({"one", "two"});
        box->setItemIndex(1);
        edit->setTextBytes(std::string("name"));
        memo->addLineBytes("first");
        // The handlers are set after the fields are filled, so both counters start at 0 whatever
        // the filling signals.
        memo->onChange = [this](QObject *) { ++memoChanges; };
        box->onChange = [this](QObject *) { ++boxChanges; };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // The clipboard belongs to the application and outlives the fixture, so text left on it would
    // reach the next test.
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    // A failed assertion here leaves only this helper: the test is marked failed but runs on.
    void focus(QWidget *widget)
    {
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 1000));
    }

    // The clipboard as X hands it out when no program owns it: data without any format.
    static void emptyClipboard() { QGuiApplication::clipboard()->setMimeData(new QMimeData); }
    static void clipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

    QWidget host;
    TEdit *edit = new TEdit(&host);
    TComboBox *box = new TComboBox(&host);
    TMemo *memo = new TMemo(&host);
    int memoChanges = 0;
    int boxChanges = 0;
};

TEST_F(TextFieldTest, PastingAnEmptyClipboardChangesNothing)
{
    const struct {
        const char *name;
        QWidget *widget;
        std::function<QString()> text;
    } fields[] = {
        {"memo", memo, [this] { return memo->toPlainText(); }},
        {"name field", edit, [this] { return edit->text(); }},
        {"choice box", box, [this] { return box->lineEdit()->text(); }},
    };
    const std::pair<Qt::Key, Qt::KeyboardModifiers> pasteKeys[] = {{Qt::Key_V, Qt::ControlModifier},
                                                                   {Qt::Key_Insert, Qt::ShiftModifier}};
    for (const auto &field : fields) {
        for (const auto &[key, modifiers] : pasteKeys) {
            SCOPED_TRACE(field.name + std::string(key == Qt::Key_V ? " Ctrl+V" : " Shift+Insert"));
            focus(field.widget);
            // With everything selected, a paste that inserted an empty text would wipe the field
            // and so show in the comparison.
            QTest::keyClick(field.widget, Qt::Key_A, Qt::ControlModifier); // a selection to paste over
            const QString before = field.text();
            emptyClipboard();
            QTest::keyClick(field.widget, key, modifiers);
            EXPECT_EQ(field.text(), before);
        }
    }
    // The counters span all six pastes and also catch a text that was removed and put back, which
    // comparing the texts would miss.
    EXPECT_EQ(memoChanges, 0);
    EXPECT_EQ(boxChanges, 0);
    EXPECT_EQ(box->itemIndex(), 1);
}

TEST_F(TextFieldTest, PastedTextStillPastes)
{
    focus(edit);
    edit->end(false);
    clipboardText(QStringLiteral(" и ещё"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("name и ещё"));

    focus(memo);
    // The memo ends in an empty line after "first", so text pasted at the end becomes a second
    // line and does not extend the first.
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(memo->lineBytes(), (std::vector<std::string>{"first", toCp1251(QStringLiteral(" и ещё"))}));
    EXPECT_GT(memoChanges, 0);
}

TEST_F(TextFieldTest, EveryLineBreakIsAHardOne)
{
    focus(memo);
    memo->clearLines();
    typeKeys(memo, QStringLiteral("a"));
    // By default Qt's text editor answers Shift+Return with a line separator inside the same
    // block, so the block count is checked besides the stored lines.
    QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
    typeKeys(memo, QStringLiteral("b"));
    QTest::keyClick(memo, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    typeKeys(memo, QStringLiteral("c"));
    EXPECT_EQ(memo->lineBytes(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(memo->document()->blockCount(), 3) << "what the user sees are the lines stored";

    // pasted text, with the line ends of every system and Unicode's two separators
    memo->clearLines();
    // Five breaks make six lines: "\r\n" must count as one, or an empty line would appear between
    // 1 and 2.
    clipboardText(QStringLiteral("1\r\n2\r3\n4") + QChar(QChar::LineSeparator) + QStringLiteral("5") +
                  QChar(QChar::ParagraphSeparator) + QStringLiteral("6"));
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memo->lineBytes(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(memo->document()->blockCount(), 6);
}

TEST_F(TextFieldTest, AStoredLineComesBackByteForByte)
{
    // every byte between two letters, and lines made only of line-end bytes
    std::vector<std::string> lines;
    // The counter is an int because an eight-bit one would wrap before reaching 256. Byte 0 is
    // appended as a char, so it does not cut the string short.
    for (int byte = 0; byte < 256; ++byte)
        lines.push_back(std::string("a") + static_cast<char>(byte) + "b");
    lines.insert(lines.end(), {"\r", "\n", "\r\n", "\n\r", "x\r\n\r\ny"});
    for (const std::string &line : lines) {
        memo->clearLines();
        memo->addLineBytes(line);
        // The result must be a single element: "a\nb" split at its break would come back as two.
        // For a one-byte line, line[1] is the string's terminator and prints as 0.
        ASSERT_EQ(memo->lineBytes(), std::vector<std::string>{line})
            << "byte " << int(static_cast<uint8_t>(line[1]));
    }
    // The last line stored, "x\r\n\r\ny", is still in the memo: its four line-end bytes add no
    // blocks.
    EXPECT_EQ(memo->document()->blockCount(), 2) << "one line, and the empty one after its line break";
}

} // namespace
