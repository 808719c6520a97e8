// The program's own start path: the application object, then the platform set-up. Its own test
// program, because it makes the one application object of the process.
#include "Application.h"

#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QStyle>
#include <gtest/gtest.h>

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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
