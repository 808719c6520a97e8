// A shown main window in a fresh working folder whose dialogs a test answers, with helpers to fill
// the list, to work the table and the arrow pair with the mouse, and to start the window again
// in a folder the test prepared. The one fixture of the main window's tests.
#pragma once

#include "Cp1251.h"
#include "FakeDialogs.h"
#include "Items.h"
#include "TempDir.h"
#include "Unit1.h"
#include "UserInput.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Windows-1251 bytes of a UTF-8 literal.
inline std::string cp(const char *utf8)
{
    return toCp1251(QString::fromUtf8(utf8));
}

// Three items, one of each type, that the tests of a short list walk through.
namespace sample {
inline const Item First{words::TypeFix, cp("Первый"), words::DoneYes, cp("один") + LineSeparator};
inline const Item Second{words::TypeAddition, cp("Второй"), words::DoneNo, cp("два") + LineSeparator};
inline const Item Third{words::TypeCancelled, cp("Третий"), words::DoneNo, cp("три") + LineSeparator};
} // namespace sample

class MainWindowFixture : public ::testing::Test {
  public:
    void SetUp() override
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Puts items into rows 1 upwards and sets form.list().NextRow behind them.
    void putItems(const std::vector<Item> &items)
    {
        int32_t row = 1;
        for (const Item &item : items)
            putItem(row++, item);
        form.list().NextRow = row;
    }
    void putItem(int32_t row, const Item &item) { setItem(form.cells(), row, item); }
    Item item(int32_t row) const { return itemAt(form.StringGrid1->cells(), row); }
    std::vector<Item> items(int32_t first, int32_t last) const
    {
        std::vector<Item> result;
        for (int32_t r = first; r <= last; ++r)
            result.push_back(item(r));
        return result;
    }

    // Opens a further main window in the folder, as a new start of the program there, for tests
    // that prepare the folder (its store) first. The fixture's own window is hidden meanwhile.
    std::unique_ptr<TForm1> openWindow()
    {
        form.hide();
        auto window = std::make_unique<TForm1>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Answers the next file dialog with a file of the folder.
    void answerFile(const std::string &name)
    {
        dialogs.fileAnswers.push_back(QString::fromStdString(dir.file(name)));
    }
    // The texts of the message boxes shown so far.
    std::vector<QString> messageTexts() const
    {
        std::vector<QString> texts;
        for (const auto &m : dialogs.messages)
            texts.push_back(m.text);
        return texts;
    }

    QPoint cellCentre(int col, int row) const { return form.StringGrid1->cellRect(col, row).center(); }
    void clickCell(int col, int row)
    {
        QTest::mouseClick(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, cellCentre(col, row));
    }
    // The events of a real double click: press, release, double click, release.
    void doubleClickCell(int col, int row)
    {
        const QPoint at = cellCentre(col, row);
        QTest::mouseClick(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(form.StringGrid1, Qt::LeftButton, Qt::NoModifier, at);
    }
    void clickUpArrow()
    {
        QTest::mouseClick(form.SpinButton1, Qt::LeftButton, Qt::NoModifier,
                          form.SpinButton1->upRect().center());
    }
    void clickDownArrow()
    {
        QTest::mouseClick(form.SpinButton1, Qt::LeftButton, Qt::NoModifier,
                          form.SpinButton1->downRect().center());
    }
    void click(QWidget *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Paints all that waits to be painted: a widget's update() posts a request to its window, so
    // the posted events hold every repaint asked for so far.
    static void flushPaints()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 1000));
    }
    // Focuses a choice box and types over its whole text.
    void typeOver(TComboBox *box, const QString &keys)
    {
        focus(box);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        typeKeys(box, keys);
    }

    TempDir dir;
    FakeDialogs dialogs;
    TForm1 form;
};
