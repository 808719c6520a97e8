// The text of the one-line fields as a screen reader asks for it: the pieces each query gives,
// and every query on every field at every offset and boundary answered, none left hanging.
#include "AccessibleText.h"
#include "StdCtrls.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using B = QAccessible::TextBoundaryType;

// --- the pieces ---

struct PieceCase {
    const char *name;
    const char16_t *text;
    // -1 is taken as the end of the text, so on the 12-character name it gives the same word as
    // 12. Other negative values, or one past the end such as 13, are refused.
    int offset;
    B boundary;
    TextPiece which;
    const char16_t *piece;
    // A half-open range in UTF-16 units, so a surrogate pair at 1 spans 1 to 3. A query with no
    // piece on the asked side gives an empty range at that end of the text (0, 0 or 12, 12), while
    // a refused query gives -1, -1.
    int start, end;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const PieceCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(TextPieces, AnswerTheQuery)
{
    const PieceCase &c = GetParam();
    // No answer can be -7, neither a position nor the -1 of a refusal, so an output that textPiece
    // leaves unwritten fails the comparison.
    int start = -7, end = -7;
    const QString piece = textPiece(QString::fromUtf16(c.text), c.offset, c.boundary, c.which, &start, &end);
    EXPECT_EQ(piece, QString::fromUtf16(c.piece));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
}

constexpr TextPiece At = TextPiece::At, Before = TextPiece::Before, After = TextPiece::After;
const char16_t *const Name = u"Второй пункт"; // 12 characters, the second word from 7
// The sentences are 0 to 6, 6 to 12 and 12 to 15: the spaces after a mark belong to the sentence
// before them, including both after the exclamation mark.
const char16_t *const Two = u"Один. Два!  Три";

// clang-format off
INSTANTIATE_TEST_SUITE_P(OneLine, TextPieces, ::testing::Values(
    //        name                        text        offset boundary          which   piece          start end
    PieceCase{"CharAtStart",              Name,       0,  B::CharBoundary,     At,     u"В",          0,  1},
    PieceCase{"CharAtEndIsEmpty",         Name,       12, B::CharBoundary,     At,     u"",           12, 12},
    PieceCase{"CharBeforeEnd",            Name,       12, B::CharBoundary,     Before, u"т",          11, 12},
    PieceCase{"CharAfterLast",            Name,       11, B::CharBoundary,     After,  u"",           12, 12},
    PieceCase{"CharBeforeStart",          Name,       0,  B::CharBoundary,     Before, u"",           0,  0},
    PieceCase{"SurrogatePairIsOneChar",   u"a\U0001F600b", 1, B::CharBoundary, At,     u"\U0001F600", 1,  3},
    PieceCase{"WordAtStart",              Name,       0,  B::WordBoundary,     At,     u"Второй",     0,  6},
    PieceCase{"WordInside",               Name,       9,  B::WordBoundary,     At,     u"пункт",      7,  12},
    PieceCase{"WordAtEndIsTheLast",       Name,       12, B::WordBoundary,     At,     u"пункт",      7,  12},
    PieceCase{"WordEndViaMinusOne",       Name,       -1, B::WordBoundary,     At,     u"пункт",      7,  12},
    PieceCase{"SpacesAreAPiece",          Name,       6,  B::WordBoundary,     At,     u" ",          6,  7},
    PieceCase{"WordBeforeEnd",            Name,       12, B::WordBoundary,     Before, u" ",          6,  7},
    PieceCase{"WordAfterFirst",           Name,       2,  B::WordBoundary,     After,  u" ",          6,  7},
    PieceCase{"WordAfterLast",            Name,       12, B::WordBoundary,     After,  u"",           12, 12},
    PieceCase{"WordBeforeFirst",          Name,       3,  B::WordBoundary,     Before, u"",           0,  0},
    PieceCase{"PunctuationRun",           u"a, b",    1,  B::WordBoundary,     At,     u", ",         1,  3},
    PieceCase{"SentenceWholeName",        Name,       12, B::SentenceBoundary, At,     Name,          0,  12},
    PieceCase{"SentenceFirst",            Two,        2,  B::SentenceBoundary, At,     u"Один. ",     0,  6},
    PieceCase{"SentenceSpacesFollow",     Two,        10, B::SentenceBoundary, At,     u"Два!  ",     6,  12},
    PieceCase{"SentenceAtEnd",            Two,        15, B::SentenceBoundary, At,     u"Три",        12, 15},
    PieceCase{"SentenceBeforeEnd",        Two,        15, B::SentenceBoundary, Before, u"Два!  ",     6,  12},
    PieceCase{"MarkInsideAWord",          u"v1.0 ok", 7,  B::SentenceBoundary, At,     u"v1.0 ok",    0,  7},
    PieceCase{"LineIsTheText",            Name,       12, B::LineBoundary,     At,     Name,          0,  12},
    PieceCase{"ParagraphIsTheText",       Name,       0,  B::ParagraphBoundary,At,     Name,          0,  12},
    PieceCase{"NoLineAfter",              Name,       3,  B::LineBoundary,     After,  u"",           12, 12},
    PieceCase{"NoBoundary",               Name,       5,  B::NoBoundary,       At,     Name,          0,  12},
    PieceCase{"EmptyText",                u"",        0,  B::WordBoundary,     At,     u"",           0,  0},
    PieceCase{"EmptyTextEnd",             u"",        -1, B::SentenceBoundary, At,     u"",           0,  0},
    PieceCase{"OffsetPastEnd",            Name,       13, B::WordBoundary,     At,     u"",           -1, -1},
    PieceCase{"NegativeOffset",           Name,       -3, B::CharBoundary,     At,     u"",           -1, -1},
    PieceCase{"UnknownBoundary",          Name,       0,  B(42),               At,     u"",           -1, -1}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// --- every query on every field ---

// Ends the process with the query in hand when one takes longer than a few seconds: a query that
// never returns would otherwise hold the test run until its time limit, without saying which.
class Watchdog {
  public:
    // The thread holds the mutex except while it waits, so m_current cannot change between the
    // timeout and the message that prints it.
    Watchdog()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_done) {
                  // Each pass takes the count afresh, which gives every new query its own window.
                  // If 41 was seen and asking() makes it 42, the wait ends early and the next pass
                  // waits 5 s on 42.
                  const unsigned long seen = m_count;
                  // wait_for returns false only when the time ran out with the predicate still
                  // false, that is, with no new query and no shutdown. An empty m_current then
                  // means that nothing is being timed, and the loop simply waits again.
                  if (!m_wake.wait_for(lock, std::chrono::seconds(5),
                                       [&] { return m_done || m_count != seen; }) &&
                      !m_current.empty()) {
                      std::fprintf(stderr, "FAILED: no answer within 5 s to %s\n", m_current.c_str());
                      // The test's thread is still stuck in the query, so the process ends without
                      // running static destructors or exit handlers. The message is not lost,
                      // since stderr is unbuffered.
                      _exit(1);
                  }
              }
          })
    {
    }
    // Also runs when a failed ASSERT leaves the test early. The lock must be released before the
    // join: the thread needs the mutex to return from its wait, so holding it here would deadlock.
    // Without the join, destroying a running std::thread would terminate the program.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Starts a new 5 s window for the named query, and must be called before the query itself. An
    // empty name stops the timing.
    void asking(const std::string &query)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current = query;
            ++m_count;
        }
        m_wake.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_current;
    // Tells queries apart by number and not by text, so asking the same thing twice still restarts
    // the window.
    unsigned long m_count = 0;
    bool m_done = false;
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses the mutex, the condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

class FieldTextQueries : public ::testing::Test {
  protected:
    void SetUp() override
    {
        host.resize(400, 200);
        edit->setGeometry(10, 10, 200, 21);
        box->setGeometry(10, 40, 200, 21);
        memo->setGeometry(10, 70, 300, 100);
        // The items are Windows-1251 bytes; the second one, chosen below, is the text the box's
        // edit field is queried on.
        box->setItemsBytes(
            {"\xe8\xf1\xef\xf0\xe0\xe2\xeb\xe5\xed\xe8\xe5", "\xee\xf2\xec\xe5\xed\xe5\xed\xee"});
        box->setItemIndex(1);                                                             // отменено
        edit->setTextBytes(std::string("\xc2\xf2\xee\xf0\xee\xe9 \xef\xf3\xed\xea\xf2")); // Второй пункт
        memo->addLineBytes("One. Two three");
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Declared before the fields because their initialisers pass its address as parent. As the
    // parent it also deletes them, so the fixture has no deletes of its own.
    QWidget host;
    TEdit *edit = new TEdit(&host);
    TComboBox *box = new TComboBox(&host);
    TMemo *memo = new TMemo(&host);
};

TEST_F(FieldTextQueries, EveryQueryAnswersWithAPieceOfTheText)
{
    const struct {
        const char *name;
        QWidget *widget;
    } fields[] = {{"short name", edit}, {"box's edit field", box->lineEdit()}, {"memo", memo}};
    const B boundaries[] = {B::CharBoundary,      B::WordBoundary, B::SentenceBoundary,
                            B::ParagraphBoundary, B::LineBoundary, B::NoBoundary};
    const char *const boundaryNames[] = {"char", "word", "sentence", "paragraph", "line", "none"};
    Watchdog watchdog;
    for (const auto &field : fields) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field.widget);
        ASSERT_NE(iface, nullptr) << field.name;
        QAccessibleTextInterface *text = iface->textInterface();
        ASSERT_NE(text, nullptr) << field.name;
        // Must not be zero: the attribute check below expects a run of some length at every
        // offset, which an empty text could not give.
        const int n = text->characterCount();
        ASSERT_GT(n, 0) << field.name;
        // The reference for the whole field: each piece must be exactly the slice of this text
        // that its start and end name.
        const QString all = text->text(0, n);
        // the caret at the end, where Tab leaves it in a one-line field, and at the start
        for (const int caret : {n, 0}) {
            text->setCursorPosition(caret);
            // Goes beyond the text on both sides. For a name of 12 characters that is -2 to 13, 16
            // offsets, and with 6 boundaries, 3 directions and 2 caret places 576 queries.
            for (int offset = -2; offset <= n + 1; ++offset)
                for (size_t b = 0; b < std::size(boundaries); ++b)
                    for (const char *which : {"before", "at", "after"}) {
                        // Built before the call, because the watchdog can name a hanging query
                        // only if it already has the text. The same string labels the failed
                        // expectations.
                        const std::string query = std::string(field.name) + ": text " + which + " offset " +
                                                  std::to_string(offset) + ", " + boundaryNames[b] +
                                                  ", caret " + std::to_string(caret);
                        watchdog.asking(query);
                        int start = -7, end = -7;
                        // The first letter singles out "before"; the second then tells "at" from
                        // "after".
                        const QString piece =
                            which[0] == 'b'   ? text->textBeforeOffset(offset, boundaries[b], &start, &end)
                            : which[1] == 't' ? text->textAtOffset(offset, boundaries[b], &start, &end)
                                              : text->textAfterOffset(offset, boundaries[b], &start, &end);
                        // A refusal is a valid answer, but it must be complete: both positions -1
                        // and no text. An output left at -7 does not pass here and fails the range
                        // check below.
                        if (start == -1) {
                            EXPECT_EQ(end, -1) << query;
                            EXPECT_TRUE(piece.isEmpty()) << query;
                            continue;
                        }
                        // An empty range is allowed, also at n, as for the piece after the last
                        // word.
                        EXPECT_TRUE(0 <= start && start <= end && end <= n)
                            << query << ": " << start << ", " << end;
                        EXPECT_EQ(piece, all.mid(start, end - start)) << query;
                    }
        }
        // One window covers the field's whole attribute loop, so a hang there is reported by field
        // and not by offset.
        watchdog.asking(std::string(field.name) + ": attributes");
        for (int offset = 0; offset <= n; ++offset) {
            int start = -7, end = -7;
            text->attributes(offset, &start, &end);
            // The memo is held only to the weaker rule below, that its runs are not empty.
            if (field.widget != memo) { // one run over the whole one-line text
                EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, n)) << field.name << " " << offset;
            }
            // A reader that steps from one run to the next by its end would stay at the same
            // offset for ever on an empty run.
            EXPECT_LT(start, end) << field.name << " " << offset; // never a run of no length
        }
        // Stops the timing, so that the work between two fields is not charged to the last query.
        watchdog.asking("");
    }
}

TEST_F(FieldTextQueries, OneLineFieldsKeepWhatQtGaveThem)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
    EXPECT_EQ(iface->role(), QAccessible::EditableText);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("Второй пункт"));
    EXPECT_TRUE(iface->state().editable);
    EXPECT_TRUE(iface->state().focusable);
    ASSERT_NE(iface->editableTextInterface(), nullptr);

    QAccessibleTextInterface *text = iface->textInterface();
    // QLineEdit takes a start and a length, the accessibility interface gives a start and an end:
    // 7 and 5 come back as 7 and 12, with the caret at 12.
    edit->setSelection(7, 5);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(7, 12));
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(text->cursorPosition(), 12);
    // Placing the caret through the interface must move the field's own caret and drop the
    // selection made above.
    text->setCursorPosition(3);
    EXPECT_EQ(edit->cursorPosition(), 3);
    EXPECT_EQ(text->selectionCount(), 0);
    // where a character is on the screen (to a pixel or two), and the caret places found there
    const QRect rect = text->characterRect(8);
    ASSERT_TRUE(rect.isValid());
    // characterRect answers in screen coordinates, so the field's area is mapped to the screen
    // before the two are compared.
    EXPECT_TRUE(QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(rect));
    // A point just inside the left edge is nearest to the caret place before character 8; one just
    // past the right edge belongs to the place after it, 9.
    EXPECT_EQ(text->offsetAtPoint(QPoint(rect.left() + 1, rect.center().y())), 8);
    EXPECT_EQ(text->offsetAtPoint(QPoint(rect.right() + 2, rect.center().y())), 9);
    // The end is exclusive: 7 to 12 replaces the whole second word. This comes last for this field
    // because it changes the text that the positions above rely on.
    iface->editableTextInterface()->replaceText(7, 12, QStringLiteral("шаг"));
    EXPECT_EQ(edit->text(), QStringLiteral("Второй шаг"));

    // The edit field inside the box must also still report its text as its value.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box->lineEdit())->text(QAccessible::Value),
              QStringLiteral("отменено"));
}

} // namespace
