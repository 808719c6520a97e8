// The main window worked with the keyboard alone: every key goes to the window as the window
// system delivers it, to whichever control has the focus (or to an open drop-down list). The Tab
// order, each visible command, the arrow keys into the arrow pair and the drop-down lists.
#include "FullText.h"
#include "MainWindowFixture.h"
#include "Vocabulary.h"

#include <QApplication>

namespace {

using sample::First;
using sample::Second;
using sample::Third;

class KeyboardTest : public MainWindowFixture {
  public:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(form.windowHandle(), k, mods);
    }
    void keys(std::initializer_list<Qt::Key> list, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        for (Qt::Key k : list)
            key(k, mods);
    }
    void tab(int times, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        for (int i = 0; i < times; ++i)
            key(Qt::Key_Tab, mods);
    }
    // The control with the focus, by name.
    static std::string focused()
    {
        QWidget *w = QApplication::focusWidget();
        return w ? w->objectName().toStdString() : std::string("(none)");
    }
    static bool listOpen() { return QApplication::activePopupWidget() != nullptr; }
};

TEST_F(KeyboardTest, TabVisitsEveryVisibleControlInOrderAndShiftTabGoesBack)
{
    putItems({First, Second, Third});
    EXPECT_EQ(focused(), "StringGrid1"); // the table has the focus as the window opens
    const std::vector<std::string> order{"Edit1",   "ComboBox1", "ComboBox2", "Button1",
                                         "Button5", "Button7",   "Memo1",     "StringGrid1"};
    std::vector<std::string> forward, backward;
    for (size_t i = 0; i < order.size(); ++i) {
        tab(1);
        forward.push_back(focused());
    }
    EXPECT_EQ(forward, order);
    for (size_t i = 0; i < order.size(); ++i) {
        tab(1, Qt::ShiftModifier);
        backward.push_back(focused());
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"Memo1", "Button7", "Button5", "Button1", "ComboBox2",
                                                  "ComboBox1", "Edit1", "StringGrid1"}));
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Second, Third}))
        << "walking the controls changed the list";
}

TEST_F(KeyboardTest, AddDeleteAndClearListWithSpaceAndEnter)
{
    // a short name typed into the field, then Add with Space, Return and the keypad's Enter
    tab(1);
    ASSERT_EQ(focused(), "Edit1");
    key(Qt::Key_A, Qt::ControlModifier);
    typeKeys(QApplication::focusWidget(), QStringLiteral("Новый"));
    tab(3);
    ASSERT_EQ(focused(), "Button1");
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(form.list().NextRow, 4);
    EXPECT_EQ(item(3).name, cp("Новый"));

    // back to the table, down to row 1, on to Delete
    tab(4, Qt::ShiftModifier);
    ASSERT_EQ(focused(), "StringGrid1");
    key(Qt::Key_Down);
    EXPECT_EQ(form.SelectedRow, 1);
    tab(5);
    ASSERT_EQ(focused(), "Button5");
    key(Qt::Key_Space);
    EXPECT_EQ(form.list().NextRow, 3);

    tab(1);
    ASSERT_EQ(focused(), "Button7");
    key(Qt::Key_Return);
    EXPECT_EQ(form.list().NextRow, 1);
    EXPECT_TRUE(item(1).name.empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(KeyboardTest, ArrowKeysReachTheArrowPairWhichMovesTheSelectedItem)
{
    putItems({First, Second, Third});
    keys({Qt::Key_Down, Qt::Key_Down});
    ASSERT_EQ(form.SelectedRow, 2);
    tab(5);
    ASSERT_EQ(focused(), "Button5");

    key(Qt::Key_Down); // from Delete, the next control in tab order: the arrow pair
    ASSERT_EQ(focused(), "SpinButton1");
    key(Qt::Key_Up);
    EXPECT_EQ(items(1, 3), (std::vector<Item>{Second, First, Third}));
    EXPECT_EQ(form.SelectedRow, 1);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Third, Second}));
    EXPECT_EQ(form.SelectedRow, 3);
    key(Qt::Key_Space); // Space presses the arrow Down made the key arrow: the last item stays
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Third, Second}));
    key(Qt::Key_Left); // Left chooses the up arrow, and Space presses it
    key(Qt::Key_Space);
    EXPECT_EQ(items(1, 3), (std::vector<Item>{First, Second, Third}));
    EXPECT_EQ(form.SelectedRow, 2);
    EXPECT_EQ(focused(), "SpinButton1"); // the pair keeps the focus while it works

    // Tab leaves the pair, which is no tab stop; the arrow keys of the buttons either side reach it
    tab(1);
    EXPECT_EQ(focused(), "Button7");
    tab(1, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "Button5");
    for (const auto &[from, k] : {std::pair{"Button5", Qt::Key_Right}, std::pair{"Button7", Qt::Key_Up},
                                  std::pair{"Button7", Qt::Key_Left}}) {
        focus(from == std::string("Button5") ? static_cast<QWidget *>(form.Button5) : form.Button7);
        key(k);
        EXPECT_EQ(focused(), "SpinButton1") << from << " " << k;
    }
}

TEST_F(KeyboardTest, DropDownListsOpenWithAltDownAndF4AndAnEntryIsPickedWithTheKeys)
{
    putItems({First, Second, Third});
    keys({Qt::Key_Down, Qt::Key_Down});
    ASSERT_EQ(form.SelectedRow, 2);

    tab(2);
    ASSERT_EQ(focused(), "ComboBox1");
    key(Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(listOpen());
    key(Qt::Key_Up); // from "добавление" to "исправление"
    key(Qt::Key_Return);
    EXPECT_FALSE(listOpen());
    EXPECT_EQ(form.ComboBox1->selectedTextBytes(), words::TypeFix);
    EXPECT_EQ(item(2).type, words::TypeFix);
    EXPECT_EQ(item(2).done, words::DoneYes); // a picked type writes the done box anew
    EXPECT_EQ(focused(), "ComboBox1");

    tab(1);
    ASSERT_EQ(focused(), "ComboBox2");
    key(Qt::Key_F4);
    ASSERT_TRUE(listOpen());
    key(Qt::Key_Down); // from "да" to "нет"
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(listOpen());
    EXPECT_EQ(item(2).done, words::DoneNo);

    // Escape closes a list and picks nothing
    key(Qt::Key_F4);
    ASSERT_TRUE(listOpen());
    key(Qt::Key_Up);
    key(Qt::Key_Escape);
    EXPECT_FALSE(listOpen());
    EXPECT_EQ(item(2).done, words::DoneNo);
    EXPECT_EQ(form.ComboBox2->selectedTextBytes(), words::DoneNo);
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
