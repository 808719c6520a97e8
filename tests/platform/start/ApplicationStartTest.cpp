// The program's own start path: the application object, then the platform set-up. Its own test
// program, because it makes the one application object of the process.
#include "Application.h"

#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const QString TahomaFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");

TEST(ApplicationStart, TextIsLaidOutInTahomaAt11Pixels)
{
    if (!QFile::exists(TahomaFile))
        GTEST_SKIP() << "fonts-wine is not installed";
    // a field lays its text out through the font database, as every window of the program does
    QLineEdit field(QStringLiteral("Короткое название пункта"));
    const QFontInfo info(field.font());
    EXPECT_EQ(info.family().toStdString(), "Tahoma");
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_EQ(QApplication::style()->name().toStdString(), "fusion");
}

// The entries of a context menu without accelerator marks and shortcuts.
std::vector<std::string> entries(std::unique_ptr<QMenu> menu)
{
    std::vector<std::string> texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.push_back(
                action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0).toStdString());
    return texts;
}

TEST(ApplicationStart, QtsOwnTextsAreRussianThoughTheLocaleIsNot)
{
    const std::vector<std::string> russian{"Отменить действие", "Повторить действие", "Вырезать",
                                           "Копировать",        "Вставить",           "Удалить",
                                           "Выделить всё"};
    QLineEdit field;
    EXPECT_EQ(entries(std::unique_ptr<QMenu>(field.createStandardContextMenu())), russian);
    QPlainTextEdit memo;
    EXPECT_EQ(entries(std::unique_ptr<QMenu>(memo.createStandardContextMenu())), russian);

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(files.labelText(QFileDialog::LookIn), QStringLiteral("Перейти к:"));
    EXPECT_EQ(files.labelText(QFileDialog::FileName), QStringLiteral("&Имя файла:"));
    QColorDialog colours;
    EXPECT_EQ(colours.windowTitle(), QStringLiteral("Выбор цвета"));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // an English locale: Qt's texts must come out Russian all the same
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    TApplication application(argc, argv);
    application.Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
