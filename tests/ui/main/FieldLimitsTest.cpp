// What the user types is what is stored: the short-name field and the memo take no more than a
// record holds, and no character that Windows-1251 cannot hold.
#include "DataFile.h"
#include "FullText.h"
#include "MainWindowFixture.h"
#include "StoreFiles.h"
#include "Vocabulary.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <functional>

namespace {

// Enters text into the short-name field and the memo by keys, clipboard, input method and drop,
// then compares what the widget shows with what a record or the store gives back. Two tests check
// cutting and filtering on the fixture's own form, where addedAndStored() passes each result
// through a record. A third opens a window on a prepared store, edits, closes it, reads the store
// and opens a second window. The last shows that the limits bind the user's input and not items
// that came from a file.
const std::string &Sep = LineSeparator;

// Characters the code page cannot hold: an emoji (a surrogate pair), Chinese, Kazakh and a
// control picture.
const QString Foreign = QString::fromUtf8("😀中ә␊");

// The helpers are public because the lambdas in the case tables call them through a FieldLimits
// reference, and the class TEST_F derives could not reach protected members that way.
class FieldLimits : public MainWindowFixture {
  public:
    void paste(QWidget *field, const QString &text)
    {
        // The text goes through the clipboard and Ctrl+V, so the widget's own paste handling runs;
        // setting the text directly would pass it by.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    // Sends one key press that types text, as a keyboard layout or compose key does.
    void typeText(QWidget *field, const QString &text)
    {
        // The text travels in one event, so an emoji arrives with both halves of its surrogate
        // pair together.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
    }
    // The memo emptied, with the focus.
    void emptyMemo()
    {
        focus(form.Memo1);
        QTest::keyClick(form.Memo1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.Memo1, Qt::Key_Delete);
        // An empty memo has no lines at all, not one empty line.
        ASSERT_TRUE(form.Memo1->lineBytes().empty());
    }
    // Adds the fields as an item and returns it as a record gives it back at the next start.
    Item addedAndStored()
    {
        // Read before the click, because adding the item moves NextRow on and the new item stands
        // in the row it named until then.
        const int32_t row = form.list().NextRow;
        click(form.Button1);
        TItemRecord record;
        // The trip into a record and back into a fresh table brings out whatever the record would
        // cut or change.
        RowToRecord(form.cells(), row, record);
        ItemTable table;
        RecordToRow(record, table, 1);
        return {table.cell(ColType, 1), table.cell(ColName, 1), table.cell(ColDone, 1),
                table.cell(ColText, 1)};
    }
};

std::vector<std::string> repeated(const std::string &line, int count)
{
    return std::vector<std::string>(static_cast<size_t>(count), line);
}

// The break follows the last line too: joined("l", 2) gives "l\nl\n". Callers that want none at
// the end chop one character off.
QString joined(const QString &line, int count, const QString &breakAfter = QStringLiteral("\n"))
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += line + breakAfter;
    return text;
}

TEST_F(FieldLimits, TheNameFieldTakesWhatARecordHolds)
{
    // Expected texts are Windows-1251 bytes, one for each character. 130 typed letters of code
    // 0xED therefore end as 125 bytes, the most the field takes.
    const struct {
        const char *name;
        std::function<void(FieldLimits &)> enter;
        std::string shown;
    } cases[] = {
        {"Typed", [](FieldLimits &t) { typeKeys(t.form.Edit1, QString(130, QChar(u'н'))); },
         std::string(125, '\xed')},
        {"Pasted", [](FieldLimits &t) { t.paste(t.form.Edit1, QString(300, QLatin1Char('w'))); },
         std::string(125, 'w')},
        {"PastedWithForeignCharacters",
         [](FieldLimits &t) { t.paste(t.form.Edit1, QStringLiteral("a") + Foreign + QStringLiteral("б")); },
         cp("aб")},
        {"TypedForeignCharacters",
         [](FieldLimits &t) {
             typeKeys(t.form.Edit1, QStringLiteral("x"));
             // Each foreign character comes alone between x and ё, so the result shows that it is
             // dropped without a question mark or other substitute.
             for (const QString &c :
                  {QString::fromUtf8("😀"), QString::fromUtf8("中"), QString::fromUtf8("ә")})
                 t.typeText(t.form.Edit1, c);
             typeKeys(t.form.Edit1, QStringLiteral("ё"));
         },
         cp("xё")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        focus(form.Edit1);
        QTest::keyClick(form.Edit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.Edit1, Qt::Key_Delete);
        c.enter(*this);
        EXPECT_EQ(form.Edit1->textBytes(), c.shown);
        // Decoding the stored bytes must give the displayed text again, or the user would see
        // something other than what is kept.
        EXPECT_EQ(fromCp1251(form.Edit1->textBytes()), form.Edit1->text())
            << "the field shows what is stored";
        EXPECT_EQ(addedAndStored().name, c.shown);
    }
}

TEST_F(FieldLimits, TheMemoTakesWhatARecordHolds)
{
    // 255 bytes is the longest line the memo takes from the user, and 254 lines is the most it
    // holds.
    const QString line255(255, QLatin1Char('s'));
    const struct {
        const char *name;
        std::function<void(FieldLimits &)> enter;
        std::vector<std::string> lines;
    } cases[] = {
        {"PastedManyLines", [](FieldLimits &t) { t.paste(t.form.Memo1, joined(QStringLiteral("l"), 5000)); },
         repeated("l", 254)},
        {"PastedManyLinesWithoutLastBreak",
         [](FieldLimits &t) { t.paste(t.form.Memo1, joined(QStringLiteral("l"), 300).chopped(1)); },
         repeated("l", 254)},
        {"PastedLongLine",
         [](FieldLimits &t) { t.paste(t.form.Memo1, QString(400, QLatin1Char('q'))); },
         {std::string(255, 'q')}},
        {"PastedLongLinesEachCut",
         [](FieldLimits &t) { t.paste(t.form.Memo1, joined(QString(300, QLatin1Char('q')), 3)); },
         repeated(std::string(255, 'q'), 3)},
        {"TypedOnAFullLine",
         [line255](FieldLimits &t) {
             // The line is full after the paste, so both typed letters are refused; the Cyrillic
             // one would also take one byte.
             t.paste(t.form.Memo1, line255);
             typeKeys(t.form.Memo1, QStringLiteral("zя"));
         },
         {std::string(255, 's')}},
        {"PastedIntoALineCutToTheRoomLeft",
         [](FieldLimits &t) {
             // The caret ends up between a and b. Two of the 255 bytes are in use, so 253 of the
             // 300 pasted letters fit and the b stays behind them.
             typeKeys(t.form.Memo1, QStringLiteral("ab"));
             QTest::keyClick(t.form.Memo1, Qt::Key_Left);
             t.paste(t.form.Memo1, QString(300, QLatin1Char('m')));
         },
         {"a" + std::string(253, 'm') + "b"}},
        {"EnterAfterTheLastLine",
         [](FieldLimits &t) {
             t.paste(t.form.Memo1, joined(QStringLiteral("e"), 254));
             typeKeys(t.form.Memo1, QStringLiteral("\nx\n"));
         },
         repeated("e", 254)},
        {"EnterInsideAFullMemo",
         [](FieldLimits &t) {
             t.paste(t.form.Memo1, joined(QStringLiteral("e"), 254));
             // A break at the very top would push the lines down to 255. Shift+Return is tried as
             // well because Qt inserts a different line separator for it.
             QTest::keyClick(t.form.Memo1, Qt::Key_Home, Qt::ControlModifier);
             typeKeys(t.form.Memo1, QStringLiteral("\n"));
             QTest::keyClick(t.form.Memo1, Qt::Key_Return, Qt::ShiftModifier);
         },
         repeated("e", 254)},
        {"ForeignCharactersTypedAndPasted",
         [](FieldLimits &t) {
             typeKeys(t.form.Memo1, QStringLiteral("a"));
             t.typeText(t.form.Memo1, QString::fromUtf8("😀"));
             t.typeText(t.form.Memo1, QString::fromUtf8("ә"));
             // Foreign characters are taken out of a paste one by one while the line break stays,
             // so b joins the typed a and в starts the second line.
             t.paste(t.form.Memo1, QStringLiteral("b") + Foreign + QStringLiteral("\nв"));
         },
         {"ab", cp("в")}},
        {"ForeignCharactersFromAnInputMethod",
         [](FieldLimits &t) {
             // An input method commits text by its own event and not by a key press, so filtering
             // key presses alone would miss it.
             QInputMethodEvent commit;
             commit.setCommitString(QString::fromUtf8("д中ә"));
             QApplication::sendEvent(t.form.Memo1, &commit);
         },
         {cp("д")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        emptyMemo();
        c.enter(*this);
        EXPECT_EQ(form.Memo1->lineBytes(), c.lines);
        EXPECT_EQ(addedAndStored().text, MemoToText(c.lines)) << "stored otherwise than shown";
    }
}

// Edits whose result a record cannot hold, or would read back otherwise, are refused whole: the
// memo keeps its lines, and the store written at close and the next start show the same.
TEST_F(FieldLimits, TheMemoRefusesWhatWouldReadBackOtherwise)
{
    // Each line fits by itself, but joined they would have 400 bytes, more than the 255 a line may
    // hold.
    const std::string a200(200, 'a'), b200(200, 'b');
    const std::string marker(EndMarker);
    // Each case starts from a stored item with the lines in before. The edit works on the memo of
    // the window opened for it, not on the fixture's form.
    const struct {
        const char *name;
        std::vector<std::string> before;
        std::function<void(FieldLimits &, TMemo *)> edit;
        std::vector<std::string> after;
    } cases[] = {
        {"DeleteJoiningTwoLongLines",
         {a200, b200},
         [](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(m, Qt::Key_End);
             QTest::keyClick(m, Qt::Key_Delete);
         },
         {a200, b200}},
        {"BackspaceJoiningTwoLongLines",
         {a200, b200},
         [](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(m, Qt::Key_Down);
             QTest::keyClick(m, Qt::Key_Backspace);
         },
         {a200, b200}},
        {"SelectionAcrossLinesDeleted",
         {a200, b200},
         [](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(m, Qt::Key_End);
             // The selection covers the last a and the line break. Deleting it would leave 199 +
             // 200 = 399 bytes on one line, so even the single letter stays.
             QTest::keyClick(m, Qt::Key_Left);
             QTest::keyClick(m, Qt::Key_Right, Qt::ShiftModifier);
             QTest::keyClick(m, Qt::Key_Right, Qt::ShiftModifier);
             QTest::keyClick(m, Qt::Key_Delete);
         },
         {a200, b200}},
        {"JoinThatFits",
         {"ab", "cd"},
         [](FieldLimits &, TMemo *m) {
             // The same keys as in the first case, but 2 + 2 bytes fit, so the join goes through.
             QTest::keyClick(m, Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(m, Qt::Key_End);
             QTest::keyClick(m, Qt::Key_Delete);
         },
         {"abcd"}},
        {"SeparatorTyped",
         {"x"},
         [](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End);
             // Typed key by key, just the second backslash would complete the separator, so it
             // alone is refused and the rest of the word follows.
             typeKeys(m, QStringLiteral("C://n\\\\share"));
         },
         {"xC://n\\share"}},
        {"SeparatorPasted",
         {"x"},
         [](FieldLimits &t, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End);
             // A paste is one edit: because it holds a separator nothing of it is taken, not even
             // the harmless C: before it.
             t.paste(m, QStringLiteral("C:") + QString::fromStdString(Sep) + QStringLiteral("share"));
         },
         {"x"}},
        {"SeparatorLeftByBackspace",
         {"//nX\\\\"},
         [](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_Home, Qt::ControlModifier);
             // Four steps right put the caret behind X. Removing X would close the text up into a
             // separator, which would read back as a line break.
             for (int i = 0; i < 4; ++i)
                 QTest::keyClick(m, Qt::Key_Right);
             QTest::keyClick(m, Qt::Key_Backspace);
         },
         {"//nX\\\\"}},
        {"EndMarkerPastedAsALine",
         {"first"},
         [marker](FieldLimits &t, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End, Qt::ControlModifier);
             t.paste(m, QString::fromStdString(marker) + QStringLiteral("\nafter\n"));
         },
         {"first"}},
        {"EndMarkerSplitOffByEnter",
         {"a" + marker},
         [](FieldLimits &, TMemo *m) {
             // The marker is allowed as part of a longer line. Return behind the a would leave it
             // alone on the second line, so the break is refused.
             QTest::keyClick(m, Qt::Key_Right);
             QTest::keyClick(m, Qt::Key_Return);
         },
         {"a" + marker}},
        {"SeparatorDropped",
         {"x"},
         [](FieldLimits &, TMemo *m) {
             QMimeData data;
             data.setText(QStringLiteral("C:") + QString::fromStdString(Sep) + QStringLiteral("share"));
             const QPoint at = m->cursorRect().center();
             QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             // A drop needs the enter event before it, and both go to the viewport because that is
             // the widget a scroll area receives drags on.
             QApplication::sendEvent(m->viewport(), &enter);
             QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(m->viewport(), &drop);
         },
         {"x"}},
        {"EndMarkerTyped",
         {"first"},
         [marker](FieldLimits &, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End, Qt::ControlModifier);
             // The marker is harmless until its last character makes the line equal to it, so just
             // that character is refused.
             typeKeys(m, QString::fromStdString(marker));
         },
         {"first", marker.substr(0, marker.size() - 1)}},
        {"NulPasted",
         {"first"},
         [](FieldLimits &t, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End);
             // Unlike foreign characters, which are dropped singly, a NUL makes the memo refuse
             // the whole paste.
             t.paste(m, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
         },
         {"first"}},
        {"ControlCharacterPasted",
         {"first"},
         [](FieldLimits &t, TMemo *m) {
             QTest::keyClick(m, Qt::Key_End);
             t.paste(m, QStringLiteral("a") + QChar(u'\x1b') + QStringLiteral("b"));
         },
         {"first"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeStore({{words::TypeFix, "item", words::DoneNo, MemoToText(c.before)}});
        {
            auto window = openWindow();
            // Row 0 is the header. Clicking row 1 brings the stored item into the fields.
            QTest::mouseClick(window->StringGrid1, Qt::LeftButton, Qt::NoModifier,
                              window->StringGrid1->cellRect(1, 1).center());
            ASSERT_EQ(window->Memo1->lineBytes(), c.before);
            window->Memo1->setFocus();
            // Focus may arrive with a later event, so the test waits for it before sending keys.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->Memo1->hasFocus(); }, 1000));
            QTest::keyClick(window->Memo1, Qt::Key_Home, Qt::ControlModifier);
            c.edit(*this, window->Memo1);
            EXPECT_EQ(window->Memo1->lineBytes(), c.after) << "the memo shows";
            // Closing writes the store, which is read only after this block has ended and the
            // window is gone.
            ASSERT_TRUE(window->close());
        }
        const std::vector<Item> stored = readStore();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].text, MemoToText(c.after)) << "the store holds";
        auto again = openWindow();
        QTest::mouseClick(again->StringGrid1, Qt::LeftButton, Qt::NoModifier,
                          again->StringGrid1->cellRect(1, 1).center());
        EXPECT_EQ(again->Memo1->lineBytes(), c.after) << "the next start shows";
        ASSERT_TRUE(again->close());
    }
}

TEST_F(FieldLimits, ItemsFromFilesAreShownAsTheyAre)
{
    // longer than the memo takes from the user, as a file written elsewhere may hold
    const std::string longLine(300, 'f');
    // The first line has 300 bytes where the user could enter 255. It must be shown whole, and
    // selecting the item must not write a shortened text back.
    const std::string text = longLine + Sep + cp("ещё") + Sep;
    putItems({{words::TypeFix, std::string(125, 'n'), words::DoneNo, text}});
    clickCell(1, 1);
    EXPECT_EQ(form.Edit1->textBytes(), std::string(125, 'n'));
    EXPECT_EQ(form.Memo1->lineBytes(), (std::vector<std::string>{longLine, cp("ещё")}));
    EXPECT_EQ(item(1).text, text);
}

} // namespace
