// Random input on the real window, as a user's slips and a cat on the keyboard make it: mouse
// presses and double clicks anywhere, held arrows, keys of both alphabets, paste keys with odd
// clipboards, Tab, Enter and Escape. The program must never die or fail a handler, and the store
// its close leaves must read back as the list it had. Seeded and bounded:
// QUENLO_RANDOM_SEEDS (comma-separated) and QUENLO_RANDOM_EVENTS set the run.
#include "DataFile.h"
#include "FakeDialogs.h"
#include "ManualRepeatTimer.h"
#include "Packing.h"
#include "ScratchDir.h"
#include "Store.h"
#include "TempDir.h"
#include "Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Builds a list of seeds and, for each one, drives a fresh form with a Monkey, then closes the
// form and compares the stored list with a copy saved just before the close. Every random choice
// goes through the Monkey's one generator, so the order of the draws decides what a seed replays:
// a draw or table entry added anywhere changes the runs of existing seeds. Each event is logged
// before it is sent, so that a failure's message ends with the event that led to it. An entry that
// is no number becomes seed 0, as the empty one after the last comma in "1,2," does.
std::vector<unsigned> seeds()
{
    const QByteArray given = qgetenv("QUENLO_RANDOM_SEEDS");
    std::vector<unsigned> list;
    for (const QByteArray &seed : (given.isEmpty() ? QByteArray("1,2") : given).split(','))
        list.push_back(seed.trimmed().toUInt());
    return list;
}

int eventsPerSeed()
{
    // Gives 0 for a variable that is unset or no number, so these cases, like zero and negative
    // values, fall back to 300.
    const int given = qEnvironmentVariableIntValue("QUENLO_RANDOM_EVENTS");
    return given > 0 ? given : 300;
}

// One run of random input on a fresh window in a fresh folder.
class Monkey {
  public:
    // One Monkey serves one form: the repeat timer it fetches at the first event belongs to that
    // form's arrow pair and is not fetched again.
    explicit Monkey(unsigned seed) : m_random(seed) {}

    // What the user did, one line an event, for a failure's message.
    std::string log;

    void run(TForm1 &form, int events)
    {
        for (int i = 0; i < events; ++i) {
            act(form);
            // Lets posted work run before the check, so that a bad row count shows up at the event
            // that caused it.
            QCoreApplication::processEvents();
            // Row 0 is the header, so an empty list has NextRow 1 and a smaller value means the
            // list is broken. A failure returns from run only; the caller's checks still follow.
            ASSERT_GE(form.list().NextRow, 1) << log;
        }
        // close whatever list or box a key left open
        for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i)
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    }

  private:
    // Both ends of the distribution are inclusive, hence n - 1: pick(6) gives 0 to 5. n must be at
    // least 1, which for somewhere() means a widget with a width and a height.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }

    QPoint somewhere(const QWidget *widget) { return QPoint(pick(widget->width()), pick(widget->height())); }

    QWidget *someControl(TForm1 &form)
    {
        // Repeated entries are weights: of 13 entries the grid has 3 and the memo 2, so they are
        // hit more often than the rest.
        QWidget *const controls[] = {form.StringGrid1,
                                     form.StringGrid1,
                                     form.StringGrid1,
                                     form.Edit1,
                                     form.ComboBox1,
                                     form.ComboBox2,
                                     form.Memo1,
                                     form.Memo1,
                                     form.SpinButton1,
                                     form.Button1,
                                     form.Button5,
                                     form.Button7,
                                     &form};
        return controls[pick(std::size(controls))];
    }

    // Where keys go: an open list, else the focus.
    static QWidget *keyTarget(TForm1 &form)
    {
        // The popup is asked for first because QTest sends keys straight to the widget it is
        // given, while a real keyboard's keys would go to the open popup.
        if (QWidget *popup = QApplication::activePopupWidget())
            return popup;
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus : &form;
    }

    void setClipboard()
    {
        switch (pick(6)) {
        case 0:
        case 1:
        case 2: // as X hands it out when no program owns it
            // The clipboard takes ownership of the data object, so it is not deleted here.
            QGuiApplication::clipboard()->setMimeData(new QMimeData);
            break;
        case 3:
            QGuiApplication::clipboard()->clear();
            break;
        case 4:
            // Mixes CR LF, a lone CR and the Unicode line and paragraph separators, so that one
            // paste holds several kinds of line end.
            QGuiApplication::clipboard()->setText(QStringLiteral("вставка\r\nline\rtwo\u2028три\u2029"));
            break;
        default:
            QGuiApplication::clipboard()->setText(QStringLiteral("один"));
        }
    }

    void act(TForm1 &form)
    {
        if (!repeat)
            repeat = useManualRepeatTimer(form.SpinButton1);
        static const QString letters =
            QStringLiteral("abcxyzQWабвгдеёжзийклмнопрстуфхцчшщъыьэюяДНИО 0123.,;!?-");
        // The bounds below are running totals out of 100: 25 clicks, 8 double clicks, 3 held
        // arrows, 30 typed characters, 12 pastes and 22 other keys.
        const int kind = pick(100);
        if (kind < 25) {
            QWidget *control = someControl(form);
            const QPoint at = somewhere(control);
            const Qt::MouseButton button = chance(10) ? Qt::MiddleButton : Qt::LeftButton;
            log += "click " + control->objectName().toStdString() + "\n";
            QTest::mouseClick(control, button, Qt::NoModifier, at);
        } else if (kind < 33) {
            // The grid gets about 77 of 100 double clicks: 70 directly and 3 in 13 of the other
            // 30.
            QWidget *control = chance(70) ? static_cast<QWidget *>(form.StringGrid1) : someControl(form);
            const QPoint at = somewhere(control);
            log += "double click " + control->objectName().toStdString() + "\n";
            // Qt delivers a double click as press, release, double click, release; these three
            // calls keep that order and leave no button down.
            QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(control, Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseRelease(control, Qt::LeftButton, Qt::NoModifier, at);
        } else if (kind < 36) {
            TSpinButton *spin = form.SpinButton1;
            const QRect arrow = chance(50) ? spin->upRect() : spin->downRect();
            log += "hold arrow\n";
            QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, arrow.center());
            repeat->advance(pick(650)); // the held arrow's clock: a seed gives the same list every run
            // One release in five lands 5 pixels beyond the right edge, as when the mouse slides
            // off a held arrow.
            QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier,
                                chance(80) ? arrow.center() : QPoint(spin->width() + 5, 0));
        } else if (kind < 66) {
            const QChar ch = letters.at(pick(static_cast<int>(letters.size())));
            log += "type\n";
            // The key code is the upper-case character while the text keeps its case: "a" goes out
            // as Qt::Key_A with the text "a".
            QTest::sendKeyEvent(QTest::Click, keyTarget(form), Qt::Key(ch.toUpper().unicode()), QString(ch),
                                Qt::NoModifier);
        } else if (kind < 78) {
            // Set anew before each paste, since the Ctrl+X and Ctrl+C among the keys below may
            // have changed it.
            setClipboard();
            static const std::pair<Qt::Key, Qt::KeyboardModifiers> paste[] = {
                {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Insert, Qt::ShiftModifier}};
            const auto &[key, modifiers] = paste[pick(2)];
            log += "paste\n";
            QTest::keyClick(keyTarget(form), key, modifiers);
        } else {
            static const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
                {Qt::Key_Tab, Qt::NoModifier},       {Qt::Key_Backtab, Qt::ShiftModifier},
                {Qt::Key_Return, Qt::NoModifier},    {Qt::Key_Return, Qt::ShiftModifier},
                {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Escape, Qt::NoModifier},
                {Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_Delete, Qt::NoModifier},
                {Qt::Key_Up, Qt::NoModifier},        {Qt::Key_Down, Qt::NoModifier},
                {Qt::Key_Left, Qt::NoModifier},      {Qt::Key_Right, Qt::NoModifier},
                {Qt::Key_Home, Qt::NoModifier},      {Qt::Key_End, Qt::ControlModifier},
                {Qt::Key_PageUp, Qt::NoModifier},    {Qt::Key_PageDown, Qt::NoModifier},
                {Qt::Key_Space, Qt::NoModifier},     {Qt::Key_F4, Qt::NoModifier},
                {Qt::Key_Down, Qt::AltModifier},     {Qt::Key_A, Qt::ControlModifier},
                {Qt::Key_Z, Qt::ControlModifier},    {Qt::Key_Y, Qt::ControlModifier},
                {Qt::Key_X, Qt::ControlModifier},    {Qt::Key_C, Qt::ControlModifier},
            };
            const auto &[key, modifiers] = keys[pick(std::size(keys))];
            log += "key " + QKeySequence(key | modifiers).toString().toStdString() + "\n";
            QTest::keyClick(keyTarget(form), key, modifiers);
        }
    }

    // The engine's numbers are fixed by the C++ standard but the distribution's are not, so a seed
    // may replay differently with another standard library.
    std::mt19937 m_random;
    ManualRepeatTimer *repeat = nullptr; // the pair's repeat timer, kept by the pair
};

TEST(RandomInput, TheProgramNeverDiesAndItsStoreReadsBack)
{
    for (const unsigned seed : seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        FakeDialogs dialogs;
        ScratchDir scratch("quenlo-random");
        Monkey monkey(seed);
        {
            // The inner block destroys the form before the fake dialogs and the folders it works
            // with.
            TForm1 form;
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            monkey.run(form, eventsPerSeed());
            EXPECT_TRUE(dialogs.messages.empty()) << "no handler may fail:\n" << monkey.log;

            // the list as the close must store it
            const int32_t items = form.list().NextRow - 1;
            // Saved before the close, while the form still holds the list, and into the scratch
            // folder.
            SaveItems(form.list(), FilePath(scratch.file("expected.qnl")));
            ASSERT_TRUE(form.close()) << monkey.log;
            // An empty list must leave no store, so there is nothing to unpack and the next seed
            // follows.
            if (items == 0) {
                EXPECT_FALSE(fileExists(StoreFileName));
                continue;
            }
            ASSERT_TRUE(UnpackFile(FilePath(StoreFileName), FilePath(scratch.file("stored.qnl"))));
            ItemList stored;
            ASSERT_TRUE(LoadItems(stored, FilePath(scratch.file("stored.qnl"))));
            EXPECT_EQ(stored.NextRow, items + 1);
            // Compared inside EXPECT_TRUE so that a mismatch does not print both files' bytes.
            EXPECT_TRUE(readFileBytes(scratch.file("stored.qnl")) ==
                        readFileBytes(scratch.file("expected.qnl")));
        }
    }
}

} // namespace
