// The arrow pair: a click on release over the pressed arrow, the auto-repeat of a held arrow
// with its timing, and the keys that press the arrows.
#include "FakeDialogs.h"
#include "Spin.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Click {
    char arrow; // 'u' or 'd'
    qint64 ms;  // since the press
};

class SpinButtonTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        host.resize(200, 120);
        spin->setGeometry(10, 10, 41, 65);
        other->setGeometry(80, 10, 100, 21);
        spin->OnUpClick = [this](QObject *) { clicks.push_back({'u', clock.elapsed()}); };
        spin->OnDownClick = [this](QObject *) { clicks.push_back({'d', clock.elapsed()}); };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 1000));
        clock.start();
    }

    QPoint up() const { return spin->UpRect().center(); }
    QPoint down() const { return spin->DownRect().center(); }
    static QPoint outside() { return QPoint(20, 90); }

    void press(const QPoint &at)
    {
        clock.restart();
        QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Waits, with the event loop running, until ms have passed since the press.
    void waitUntil(qint64 ms)
    {
        while (clock.elapsed() < ms)
            QTest::qWait(static_cast<int>(std::min<qint64>(10, ms - clock.elapsed())));
    }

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
    QElapsedTimer clock;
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
        clock.restart();
        QTest::mousePress(spin, c.button, Qt::NoModifier, c.pressAt(*this));
        EXPECT_TRUE(clicks.empty()) << "clicked on the press";
        for (auto move : c.moves)
            QTest::mouseMove(spin, move(*this));
        QTest::mouseRelease(spin, c.button, Qt::NoModifier, c.releaseAt(*this));
        ASSERT_LT(clock.elapsed(), TSpinButton::RepeatDelayMs) << "too slow to tell a click from a repeat";
        EXPECT_EQ(arrows(), c.arrows);
        EXPECT_TRUE(other->hasFocus()) << "a click took the focus";
    }
}

// --- holding an arrow ---

TEST_F(SpinButtonTest, HeldArrowRepeatsAfter400ThenEvery100)
{
    press(down());
    waitUntil(1050);
    const qint64 released = clock.elapsed();
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, down());
    QTest::qWait(300);

    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(arrows(), std::string(clicks.size(), 'd'));
    EXPECT_GE(clicks.front().ms, TSpinButton::RepeatDelayMs - 5);
    EXPECT_LT(clicks.front().ms, TSpinButton::RepeatDelayMs + 80);

    // the repeats, then one click for the release over the arrow, then nothing
    const int repeats = clicksBetween(0, released - 1);
    EXPECT_NEAR(repeats, ticksBetween(0, released), 1);
    EXPECT_EQ(static_cast<int>(clicks.size()), repeats + 1);
    EXPECT_GE(clicks.back().ms, released);
    EXPECT_LT(clicks.back().ms, released + 50);
    if (repeats >= 3) {
        const double gap = double(clicks[repeats - 1].ms - clicks[0].ms) / (repeats - 1);
        EXPECT_NEAR(gap, TSpinButton::RepeatIntervalMs, 20);
    }
}

TEST_F(SpinButtonTest, RepeatsOnlyWhileThePointerIsOnThePressedArrow)
{
    press(up());
    waitUntil(150);
    QTest::mouseMove(spin, down()); // the other arrow does not count
    waitUntil(450);
    QTest::mouseMove(spin, outside());
    waitUntil(750);
    const qint64 back = clock.elapsed();
    QTest::mouseMove(spin, up());
    waitUntil(1150);
    const qint64 away = clock.elapsed();
    QTest::mouseMove(spin, outside());
    waitUntil(1400);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());

    EXPECT_EQ(arrows(), std::string(clicks.size(), 'u'));
    EXPECT_EQ(clicksBetween(0, back), 0);
    // back on the arrow the repeats go on at their cadence, with no fresh first pause
    ASSERT_FALSE(clicks.empty());
    EXPECT_LT(clicks.front().ms, back + TSpinButton::RepeatIntervalMs + 60);
    EXPECT_NEAR(clicksBetween(back, away + 20), ticksBetween(back, away), 1);
    EXPECT_EQ(clicksBetween(away + 20, 10000), 0);
}

TEST_F(SpinButtonTest, NoRepeatWhileAClickIsStillRunning)
{
    int depth = 0, deepest = 0, calls = 0;
    spin->OnUpClick = [&](QObject *) {
        ++calls;
        deepest = std::max(deepest, ++depth);
        QTest::qWait(250); // a nested event loop, as a modal box runs
        --depth;
    };
    press(up());
    waitUntil(1200);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());

    EXPECT_EQ(deepest, 1);
    EXPECT_GE(calls, 2);
}

TEST_F(SpinButtonTest, FailingRepeatShowsOneErrorBoxAndStops)
{
    FakeDialogs dialogs;
    int calls = 0;
    spin->OnUpClick = [&](QObject *) {
        ++calls;
        throw std::runtime_error("boom");
    };
    press(up());
    waitUntil(1000);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());
    QTest::qWait(200);

    EXPECT_EQ(calls, 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("boom."));

    // the next press repeats again
    spin->OnUpClick = [this](QObject *) { clicks.push_back({'u', clock.elapsed()}); };
    press(up());
    waitUntil(650);
    QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, outside());
    EXPECT_GE(clicks.size(), 2u);
}

// --- keys ---

TEST_F(SpinButtonTest, KeysPressTheArrowsWhileFocused)
{
    const struct {
        Qt::Key key;
        std::string arrows;
    } cases[] = {
        {Qt::Key_Up, "u"},   {Qt::Key_Space, "u"}, {Qt::Key_Down, "d"}, {Qt::Key_Left, ""},
        {Qt::Key_Right, ""}, {Qt::Key_Return, ""}, {Qt::Key_A, ""},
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

} // namespace
