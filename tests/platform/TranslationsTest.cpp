// Qt's own Russian texts: loaded from the system's folder, and Qt's English kept where the folder
// has none.
#include "Application.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

QString undo()
{
    return QCoreApplication::translate("QLineEdit", "&Undo");
}

TEST(QtTranslations, ComeFromTheSystemFolderAndAreLeftOutWhereMissing)
{
    {
        QTranslator russian;
        ASSERT_TRUE(installQtTranslations(russian, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            << "qtbase_ru.qm (qt6-translations-l10n) is not in "
            << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
        EXPECT_EQ(undo(), QStringLiteral("&Отменить действие"));
    } // the translator leaves the application with its end

    TempDir empty;
    QTranslator none;
    EXPECT_FALSE(installQtTranslations(none, QString::fromStdString(empty.path())));
    EXPECT_EQ(undo(), QStringLiteral("&Undo"));
}

} // namespace
