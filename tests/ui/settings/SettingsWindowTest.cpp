// The settings window, opened modally through the main window's hidden Settings button.
#include "LayoutChecks.h"
#include "Unit1.h"
#include "Unit2.h"

#include "FakeDialogs.h"
#include "TempDir.h"
#include "Vocabulary.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Answers like FakeDialogs; a colour dialog can also leave a custom colour the user defined in it.
class ColorDialogs : public FakeDialogs {
  public:
    // Applies to every colour dialog from the moment it is set, so a test that wants untouched
    // custom slots again has to reset it.
    std::optional<QColor> definedCustom; // put into the third custom slot by every colour dialog

    // The base class answers first and so receives the custom list as it was when the dialog
    // opened. The extra colour is then written through the reference into the caller's list, and
    // since the answer is not looked at, a cancelled dialog leaves it there too.
    std::optional<QColor> color(QWidget *parent, const QColor &initial, QList<QColor> &custom) override
    {
        auto answer = FakeDialogs::color(parent, initial, custom);
        if (definedCustom)
            custom[2] = *definedCustom;
        return answer;
    }
};

// These two colours serve twice: as the presets the colour dialogs start from, and as the table's
// colours for done and not done rows.
const QColor LightGreen(204, 255, 204);
const QColor LightRed(255, 204, 204);

// The custom list expected at a window's first dialog: 16 slots, the two presets in slots 0 and 1,
// the rest white. Slot 2 is therefore free for definedCustom.
QList<QColor> presetCustoms()
{
    QList<QColor> customs(16, QColor(Qt::white));
    customs[0] = LightGreen;
    customs[1] = LightRed;
    return customs;
}

// The colour of a label's background, read from the window's pixels away from the text.
QColor shownColor(TForm2 &settings, TLabel *label)
{
    // The label's geometry is relative to its parent, so the position fits the grabbed image only
    // for a label placed directly in the window.
    return settings.grab().toImage().pixelColor(label->geometry().topLeft() + QPoint(2, 2));
}

class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a window that never
        // appeared.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Clicks the Settings button; interact runs while the window is shown modally, then
    // "Закрыть" is clicked unless the window already closed.
    void showSettings(const std::function<void(TForm2 &)> &interact)
    {
        EXPECT_EQ(Form2, nullptr);
        bool shown = false;
        // Queued before the click, because the click does not return until the modal window
        // closes. The timer fires inside that window's own event loop, while the locals captured
        // by reference are still alive.
        QTimer::singleShot(0, &form, [&] {
            // A copy is kept because interact may close the window, and Form2 is compared with it
            // afterwards.
            TForm2 *settings = Form2;
            if (!settings) {
                ADD_FAILURE() << "no settings window while showing";
                return;
            }
            shown = true;
            // Key and focus checks in interact depend on the window being active, not merely
            // shown.
            EXPECT_TRUE(QTest::qWaitForWindowActive(settings));
            interact(*settings);
            // The comparison comes first, so visibility is asked only while Form2 still names the
            // window that was opened.
            if (Form2 == settings && settings->isVisible())
                QTest::mouseClick(settings->Button1, Qt::LeftButton);
        });
        // a window that stays open would block the test for good
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Closing the window ends its modal loop, so a hang becomes a reported failure after 10
        // seconds. The timer is local and cannot fire into a later opening.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "settings window did not close";
            if (Form2)
                Form2->close();
        });
        watchdog.start(10000);

        // click() works on a hidden button. All of the interaction above happens before this call
        // returns.
        form.Button8->click();

        // Guards against a silent pass: without it, a button that opened nothing would leave
        // interact's checks unrun.
        EXPECT_TRUE(shown);
        EXPECT_EQ(Form2, nullptr);
        // destroyed, not just hidden
        for (QWidget *window : QApplication::topLevelWidgets())
            EXPECT_EQ(dynamic_cast<TForm2 *>(window), nullptr);
    }

    // The main window's background is the reference for a label that has not been painted with a
    // chosen colour.
    QColor faceColor() const { return form.palette().color(QPalette::Window); }

    // Members are built in this order and destroyed in reverse, so the form is created after dir
    // and dialogs and is gone before either of them.
    TempDir dir;
    ColorDialogs dialogs;
    TForm1 form;
};

TEST_F(SettingsWindow, OpensModallyWithItsLayoutAndFocusOnClose)
{
    showSettings([&](TForm2 &settings) {
        EXPECT_EQ(QApplication::activeModalWidget(), &settings);
        EXPECT_EQ(settings.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(settings.windowTitle(), QStringLiteral("Настройки"));
        EXPECT_EQ(settings.size(), QSize(262, 227));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        EXPECT_EQ(settings.minimumSize(), settings.maximumSize());
        EXPECT_FALSE(settings.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(settings.windowFlags() & Qt::WindowMinimizeButtonHint);
        // centred; the frame the platform adds may shift it by its width
        const QPoint offCentre =
            settings.frameGeometry().center() - settings.screen()->availableGeometry().center();
        EXPECT_LE(std::abs(offCentre.x()), 4);
        EXPECT_LE(std::abs(offCentre.y()), 4);

        struct Expected {
            QWidget *control;
            QString text;
        };
        const std::vector<Expected> controls = {
            {settings.Label1, QStringLiteral("Цвет выполненных пунктов")},
            {settings.Label2, QStringLiteral("Цвет невыполненных пунктов")},
            {settings.Button2, QStringLiteral("Выбрать цвет")},
            {settings.Button3, QStringLiteral("Выбрать цвет")},
            {settings.Button1, QStringLiteral("Закрыть")},
        };
        // Gathers the same controls for the common layout check after the loop.
        std::vector<QWidget *> widgets;
        for (const Expected &e : controls) {
            SCOPED_TRACE(e.control->objectName().toStdString());
            widgets.push_back(e.control);
            EXPECT_TRUE(e.control->isVisible());
            // Whatever is not a label is cast to a button unchecked, so the table above may hold
            // only labels and buttons.
            if (auto *label = qobject_cast<QLabel *>(e.control)) {
                EXPECT_EQ(label->text(), e.text);
                EXPECT_EQ(label->alignment(), Qt::AlignCenter);
            } else {
                EXPECT_EQ(static_cast<QPushButton *>(e.control)->text(), e.text);
            }
        }
        expectLaidOutForTheUser(settings, widgets);
        // each colour's button stands beside its label
        EXPECT_EQ(settings.Button2->geometry().center().y(), settings.Label1->geometry().center().y());
        EXPECT_EQ(settings.Button3->geometry().center().y(), settings.Label2->geometry().center().y());
        EXPECT_GT(settings.Button2->x(), settings.Label1->geometry().right());
        for (TLabel *label : {settings.Label1, settings.Label2}) {
            // The stored colour and the drawn pixels are checked separately: a label can hold a
            // colour without filling its background with it.
            EXPECT_TRUE(label->autoFillBackground());
            EXPECT_EQ(label->backgroundColor(), faceColor());
            EXPECT_EQ(shownColor(settings, label), faceColor());
        }

        // "Закрыть" has the focus; Tab walks Button1, Button2, Button3 and round again
        EXPECT_EQ(QApplication::focusWidget(), settings.Button1);
        // Each Tab goes to whichever control has the focus, so the walk relies on starting at
        // Button1. The casts give the braced list a single element type.
        for (QWidget *next :
             {static_cast<QWidget *>(settings.Button2), static_cast<QWidget *>(settings.Button3),
              static_cast<QWidget *>(settings.Button1)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), next);
        }
        // no default button: Return clicks the focused one
        settings.Button2->setFocus();
        QTest::keyClick(settings.Button2, Qt::Key_Return);
        // One recorded dialog shows that Return reached Button2; the window still being visible
        // shows that it did not also click the closing button.
        EXPECT_EQ(dialogs.colorInitials.size(), 1u);
        EXPECT_TRUE(settings.isVisible());
    });
}

TEST_F(SettingsWindow, ClosesByItsButtonByKeysOnItAndByTheTitleBar)
{
    const std::vector<std::pair<const char *, std::function<void(TForm2 &)>>> ways = {
        {"click", [](TForm2 &s) { QTest::mouseClick(s.Button1, Qt::LeftButton); }},
        {"Return", [](TForm2 &s) { QTest::keyClick(s.Button1, Qt::Key_Return); }},
        {"Space", [](TForm2 &s) { QTest::keyClick(s.Button1, Qt::Key_Space); }},
        {"title bar", [](TForm2 &s) { s.close(); }},
        {"Escape", [](TForm2 &s) { QTest::keyClick(s.Button1, Qt::Key_Escape); }},
        {"Escape on another button",
         [](TForm2 &s) {
             // Moves the focus off the closing button, so that Escape is shown to work from
             // elsewhere in the window.
             s.Button3->setFocus();
             QTest::keyClick(s.Button3, Qt::Key_Escape);
         }},
    };
    for (const auto &[name, close] : ways) {
        SCOPED_TRACE(name);
        // A structured binding cannot be captured by reference in C++17, hence the copy under the
        // same name.
        showSettings([&, close = close](TForm2 &settings) {
            close(settings);
            // Checked inside the callback, because showSettings would click the closing button on
            // a window left open and hide the failure.
            EXPECT_FALSE(settings.isVisible());
        });
    }
}

// Runs without the fixture: the windows are plain local objects, shown without a modal loop. A
// click handler that closed Form2 instead of its own window would fail on both rounds.
TEST(SettingsWindowOnItsOwn, CloseButtonClosesItsOwnWindowWhateverForm2Holds)
{
    TForm2 other;
    other.show();
    for (TForm2 *global : {static_cast<TForm2 *>(nullptr), &other}) {
        SCOPED_TRACE(global ? "Form2 is another settings window" : "Form2 is empty");
        TForm2 settings;
        settings.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
        // Set after the window is built and shown, so the click handler is sure to meet this
        // value.
        Form2 = global;

        QTest::mouseClick(settings.Button1, Qt::LeftButton);

        EXPECT_FALSE(settings.isVisible());
        EXPECT_TRUE(other.isVisible());
        // Both windows are locals, so the global must not outlive them; showSettings also expects
        // it to be empty.
        Form2 = nullptr;
    }
}

TEST_F(SettingsWindow, ChosenColourPaintsItsLabelAndCancellingKeepsIt)
{
    // Pointers to members let the table be written before any window exists; each row is applied
    // to the window once it is open.
    struct Case {
        const char *name;
        TButton *TForm2::*button;
        TLabel *TForm2::*label;
        TLabel *TForm2::*otherLabel;
        QColor preset;
    };
    // clang-format off
    //  name       button            label             other label       preset of its dialog
    const std::vector<Case> cases = {
        {"Button2", &TForm2::Button2, &TForm2::Label1, &TForm2::Label2, LightGreen},
        {"Button3", &TForm2::Button3, &TForm2::Label2, &TForm2::Label1, LightRed},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's dialogs serve both rows, so without clearing, the second row would also
        // see the first row's records.
        dialogs.colorInitials.clear();
        dialogs.colorCustoms.clear();
        // One answer per click, in order; the empty one stands for a cancelled dialog.
        dialogs.colorAnswers = {QColor(Qt::red), std::nullopt, QColor(Qt::blue)};
        showSettings([&](TForm2 &settings) {
            TButton *button = settings.*c.button;
            TLabel *label = settings.*c.label;
            TLabel *other = settings.*c.otherLabel;

            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(label->backgroundColor(), QColor(Qt::red));
            EXPECT_EQ(shownColor(settings, label), QColor(Qt::red));
            EXPECT_EQ(shownColor(settings, other), faceColor());

            QTest::mouseClick(button, Qt::LeftButton); // cancelled
            EXPECT_EQ(shownColor(settings, label), QColor(Qt::red));

            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(shownColor(settings, label), QColor(Qt::blue));
            EXPECT_EQ(shownColor(settings, other), faceColor());
        });
        // the preset first, then the colour last chosen, which a cancel does not change
        EXPECT_EQ(dialogs.colorInitials, (std::vector<QColor>{c.preset, QColor(Qt::red), QColor(Qt::red)}));
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(dialogs.colorCustoms.empty());
        EXPECT_EQ(dialogs.colorCustoms.front(), presetCustoms());
    }
}

TEST_F(SettingsWindow, EveryOpeningStartsFresh)
{
    dialogs.definedCustom = QColor(Qt::magenta);
    dialogs.colorAnswers = {QColor(Qt::red), QColor(Qt::green)};
    showSettings([&](TForm2 &settings) {
        QTest::mouseClick(settings.Button2, Qt::LeftButton);
        QTest::mouseClick(settings.Button2, Qt::LeftButton);
        EXPECT_EQ(settings.Label1->backgroundColor(), QColor(Qt::green));
    });
    // Slots 0 and 1 keep the presets, slot 2 turns magenta and the other 13 stay white.
    QList<QColor> defined = presetCustoms();
    defined[2] = QColor(Qt::magenta);
    // a custom colour defined in a dialog stays for its next opening while the window is shown
    ASSERT_EQ(dialogs.colorCustoms.size(), 2u);
    EXPECT_EQ(dialogs.colorCustoms[1], defined);

    // Without this, the dialogs of the second opening would add magenta again and blur whether it
    // had been carried over.
    dialogs.definedCustom.reset();
    dialogs.colorAnswers.clear();
    showSettings([&](TForm2 &settings) {
        for (TLabel *label : {settings.Label1, settings.Label2})
            EXPECT_EQ(shownColor(settings, label), faceColor());
        QTest::mouseClick(settings.Button2, Qt::LeftButton);
        QTest::mouseClick(settings.Button3, Qt::LeftButton);
    });
    // The records are not cleared between openings: entries 0 and 1 belong to the first, 2 and 3
    // to the second.
    ASSERT_EQ(dialogs.colorInitials.size(), 4u);
    EXPECT_EQ(dialogs.colorInitials[2], LightGreen);
    EXPECT_EQ(dialogs.colorInitials[3], LightRed);
    EXPECT_EQ(dialogs.colorCustoms[2], presetCustoms());
    EXPECT_EQ(dialogs.colorCustoms[3], presetCustoms());
}

TEST_F(SettingsWindow, ChoicesNeverChangeTheTableColours)
{
    ItemTable &cells = form.cells();
    // Row 1 is done and row 2 is not, so both table colours are on show.
    for (int row : {1, 2}) {
        cells.setCell(ColType, row, words::TypeFix);
        cells.setCell(ColName, row, "item");
        cells.setCell(ColDone, row, row == 1 ? words::DoneYes : words::DoneNo);
    }
    form.list().NextRow = 3;
    // Grabs the table anew on each call and returns six colours, row by row with three columns
    // each.
    const auto tableColors = [&] {
        const QImage shot = form.StringGrid1->grab().toImage();
        std::vector<QColor> colors;
        for (int row : {1, 2}) {
            for (int col = 0; col < 3; ++col) {
                const QRect cell = form.StringGrid1->cellRect(col, row);
                // Samples inside the cell near its right edge, at mid height: with right() at 99,
                // x is 97.
                colors.push_back(shot.pixelColor(cell.right() - 2, cell.center().y()));
            }
        }
        return colors;
    };
    const std::vector<QColor> expected = {LightGreen, LightGreen, LightGreen, LightRed, LightRed, LightRed};
    // Fatal, since the later comparisons prove nothing unless the table starts with these colours.
    ASSERT_EQ(tableColors(), expected);

    // Neither colour occurs in the expected list, so a choice that reached the table would show.
    dialogs.colorAnswers = {QColor(Qt::blue), QColor(Qt::yellow)};
    showSettings([&](TForm2 &settings) {
        QTest::mouseClick(settings.Button2, Qt::LeftButton);
        QTest::mouseClick(settings.Button3, Qt::LeftButton);
        // Compared while the window is still open, and once more after it has closed.
        EXPECT_EQ(tableColors(), expected);
    });

    EXPECT_EQ(tableColors(), expected);
}

} // namespace
