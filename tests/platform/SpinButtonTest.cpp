// The arrow pair: a click on release over the pressed arrow, the auto-repeat of a held arrow
// with its timing, and the keys that press the arrows. The repeat runs on a manual clock, so the
// tests count its ticks; one test holds an arrow on the real clock.
#include "FakeDialogs.h"
#include "ManualRepeatTimer.h"
#include "Spin.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Click {
    char arrow; // 'u' or 'd'
    qint64 ms;  // since the press, on the repeat timer's clock
};

class SpinButtonTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        host.resize(200, 120);
        spin->setGeometry(10, 10, 41, 65);
        other->setGeometry(80, 10, 100, 21);
        spin->onUpClick = [this](QObject *) { clicks.push_back({'u', sincePress()}); };
        spin->onDownClick = [this](QObject *) { clicks.push_back({'d', sincePress()}); };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));
    }

    QPoint up() const { return spin->upRect().center(); }
    QPoint down() const { return spin->downRect().center(); }
    static QPoint outside() { return QPoint(20, 90); }

    qint64 sincePress() const { return timer->now() - pressedAt; }
    void press(const QPoint &at)
    {
        pressedAt = timer->now();
        QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Lets the repeat timer's time run on until ms after the press.
    void waitUntil(qint64 ms) { timer->advanceTo(pressedAt + ms); }

    std::string arrows() const
    {
        std::string s;
        for (const Click &c : clicks)
            s += c.arrow;
        return s;
    }
    int clicksBetween(qint64 from, qint64 to) const
    {
        int n = 0;
        for (const Click &c : clicks)
            n += c.ms > from && c.ms <= to;
        return n;
    }
    // Repeat ticks due at 400 + k * 100 ms after the press within (from, to].
    static int ticksBetween(qint64 from, qint64 to)
    {
        int n = 0;
        for (qint64 t = TSpinButton::RepeatDelayMs; t <= to; t += TSpinButton::RepeatIntervalMs)
            n += t > from;
        return n;
    }

    QWidget host;
    TSpinButton *spin = new TSpinButton(&host);
    QLineEdit *other = new QLineEdit(&host);
    ManualRepeatTimer *timer = useManualRepeatTimer(spin);
    qint64 pressedAt = 0;
    std::vector<Click> clicks;
};

// --- a short press ---

TEST_F(SpinButtonTest, ClickComesAtReleaseOverThePressedArrowOnly)
{
    struct Case {
        const char *name;
        QPoint (*pressAt)(const SpinButtonTest &);
        std::vector<QPoint (*)(const SpinButtonTest &)> moves;
        QPoint (*releaseAt)(const SpinButtonTest &);
        Qt::MouseButton button;
        std::string arrows;
    };
    const auto U = [](const SpinButtonTest &t) { return t.up(); };
    const auto D = [](const SpinButtonTest &t) { return t.down(); };
    const auto O = [](const SpinButtonTest &) { return outside(); };
    // clang-format off
    const Case cases[] = {
        //   name                     press moves   release button           clicks
        {"UpOnUp",                    U,    {},     U,      Qt::LeftButton,  "u"},
        {"DownOnDown",                D,    {},     D,      Qt::LeftButton,  "d"},
        {"UpReleasedOnDown",          U,    {D},    D,      Qt::LeftButton,  ""},
        {"DownReleasedOnUp",          D,    {U},    U,      Qt::LeftButton,  ""},
        {"UpReleasedOutside",         U,    {O},    O,      Qt::LeftButton,  ""},
        {"BackOnUpBeforeRelease",     U,    {D, O, U}, U,   Qt::LeftButton,  "u"},
        {"RightButton",               U,    {},     U,      Qt::RightButton, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clicks.clear();
        // no time passes on the repeat timer's clock: every click is the release's, none a repeat
        QTest::mousePress(spin, c.button, Qt::NoModifier, c.pressAt(*this));
        EXPECT_TRUE(clicks.empty()) << "clicked on the press";
        EXPECT_EQ(timer->isActive(), c.button == Qt::LeftButton) << "the repeat waits while held";
        for (auto move : c.moves)
            QTest::mouseMove(spin, move(*this));
        QTest::mouseRelease(spin, c.button, Qt::NoModifier, c.releaseAt(*this));
        EXPECT_FALSE(timer->isActive()) << "the release stops the repeat";
        EXPECT_EQ(arrows(), c.arrows);
        EXPECT_TRUE(other->hasFocus()) << "a click took the focus";
    }
}

// --- holding an arrow ---

TEST_F(SpinButtonTest, HeldArrowRepeatsAfter400ThenEvery100)
{
    press(down());
    waitUntil(1050);
    const qint64 released = sincePress();
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, down());
    waitUntil(1350);

    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(arrows(), std::string(clicks.size(), 'd'));
    EXPECT_EQ(clicks.front().ms, TSpinButton::RepeatDelayMs);

    // the repeats, then one click for the release over the arrow, then nothing
    const int repeats = clicksBetween(-1, released - 1);
    EXPECT_EQ(repeats, ticksBetween(0, released));
    EXPECT_EQ(static_cast<int>(clicks.size()), repeats + 1);
    EXPECT_EQ(clicks.back().ms, released);
    for (int i = 1; i < repeats; ++i)
        EXPECT_EQ(clicks[i].ms - clicks[i - 1].ms, TSpinButton::RepeatIntervalMs) << "repeat " << i;
}

TEST_F(SpinButtonTest, RepeatsOnlyWhileThePointerIsOnThePressedArrow)
{
    press(up());
    waitUntil(150);
    QTest::mouseMove(spin, down()); // the other arrow does not count
    waitUntil(450);
    QTest::mouseMove(spin, outside());
    waitUntil(750);
    const qint64 back = sincePress();
    QTest::mouseMove(spin, up());
    waitUntil(1150);
    const qint64 away = sincePress();
    QTest::mouseMove(spin, outside());
    waitUntil(1400);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());

    EXPECT_EQ(arrows(), std::string(clicks.size(), 'u'));
    EXPECT_EQ(clicksBetween(-1, back), 0);
    // back on the arrow the repeats go on at their cadence, with no fresh first pause
    ASSERT_FALSE(clicks.empty());
    EXPECT_LT(clicks.front().ms, back + TSpinButton::RepeatIntervalMs);
    EXPECT_EQ(clicksBetween(back, away), ticksBetween(back, away));
    EXPECT_EQ(clicksBetween(away, 10000), 0);
}

TEST_F(SpinButtonTest, NoRepeatWhileAClickIsStillRunning)
{
    int depth = 0, deepest = 0, calls = 0;
    spin->onUpClick = [&](QObject *) {
        ++calls;
        deepest = std::max(deepest, ++depth);
        timer->advance(250); // ticks in a nested event loop, as while a modal box runs
        --depth;
    };
    press(up());
    waitUntil(1200);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());

    EXPECT_EQ(deepest, 1);
    // at 400, 700 and 1000: the two ticks inside each click pass without one
    EXPECT_EQ(calls, 3);
}

TEST_F(SpinButtonTest, FailingRepeatShowsOneErrorBoxAndStops)
{
    FakeDialogs dialogs;
    int calls = 0;
    spin->onUpClick = [&](QObject *) {
        ++calls;
        throw std::runtime_error("boom");
    };
    press(up());
    waitUntil(1000);
    EXPECT_FALSE(timer->isActive());
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());
    waitUntil(1200);

    EXPECT_EQ(calls, 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Внутренняя ошибка программы."));

    // the next press repeats again: at 400, 500 and 600
    spin->onUpClick = [this](QObject *) { clicks.push_back({'u', sincePress()}); };
    press(up());
    waitUntil(650);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());
    EXPECT_EQ(arrows(), "uuu");
}

// --- keys ---

TEST_F(SpinButtonTest, KeysPressTheArrowsWhileFocused)
{
    // in this order: Up and Down click their arrow and make it the key arrow, Left and Right only
    // choose the key arrow, Space and Enter click the key arrow (the up arrow as the pair takes
    // the focus)
    const struct {
        Qt::Key key;
        std::string arrows;
    } cases[] = {
        {Qt::Key_Space, "u"}, {Qt::Key_Up, "u"},    {Qt::Key_Down, "d"},
        {Qt::Key_Space, "d"}, {Qt::Key_Left, ""},   {Qt::Key_Return, "u"},
        {Qt::Key_Right, ""},  {Qt::Key_Enter, "d"}, {Qt::Key_A, ""},
    };
    spin->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([this] { return spin->hasFocus(); }, 1000));
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        clicks.clear();
        QTest::keyClick(spin, c.key);
        EXPECT_EQ(arrows(), c.arrows);
        EXPECT_TRUE(spin->hasFocus());
    }
}

// The pair's own timer, on the real clock. A tick can come late on a loaded machine but never
// early, so these bounds hold however slow the machine is.
TEST(SpinButtonRealTime, HeldArrowRepeatsNoSoonerThanItsTicksAreDue)
{
    QWidget host;
    host.resize(200, 120);
    auto *spin = new TSpinButton(&host);
    spin->setGeometry(10, 10, 41, 65);
    QElapsedTimer clock;
    std::vector<qint64> clicks;
    spin->onDownClick = [&](QObject *) { clicks.push_back(clock.elapsed()); };
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    clock.start();
    QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, spin->downRect().center());
    const bool repeated = QTest::qWaitFor([&] { return clicks.size() >= 3; }, 60000);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, QPoint(20, 90)); // off the pair
    ASSERT_TRUE(repeated);
    const size_t held = clicks.size();
    // Qt fires due timers in the order they fall due: a repeat still running would tick before a
    // timer started now for two of its intervals goes off, however late that is
    bool later = false;
    QTimer::singleShot(2 * TSpinButton::RepeatIntervalMs, Qt::PreciseTimer, [&later] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&later] { return later; }, 60000));

    EXPECT_EQ(clicks.size(), held) << "repeats after the release";
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_GE(clicks[i], TSpinButton::RepeatDelayMs + qint64(i) * TSpinButton::RepeatIntervalMs - 5)
            << "repeat " << i;
}

} // namespace
