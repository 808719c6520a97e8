// One running program per key: the second claim of a key fails and shows the first one's window.
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString uniqueKey(const char *name)
{
    return QStringLiteral("quenlo-test-%1-%2").arg(getpid()).arg(QString::fromLatin1(name));
}

TEST(SingleInstance, ASecondClaimShowsTheFirstWindowInstead)
{
    const QString key = uniqueKey("second");
    SingleInstance first(key);
    int shown = 0;
    first.onShow = [&] { ++shown; };
    ASSERT_TRUE(first.isFirst());

    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(key);
        EXPECT_FALSE(later.isFirst());
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown == start; }, 5000));
    }
}

TEST(SingleInstance, KeysAreIndependentAndGoWithTheirHolder)
{
    const QString key = uniqueKey("gone");
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.isFirst());
        SingleInstance elsewhere(uniqueKey("other"));
        EXPECT_TRUE(elsewhere.isFirst());
    }
    // nothing of an ended holder stays behind
    SingleInstance next(key);
    EXPECT_TRUE(next.isFirst());
}

TEST(SingleInstance, AKeyThatCannotBeClaimedLetsEveryStartRun)
{
    // longer than a local socket address holds
    const QString key = uniqueKey("long") + QString(200, QLatin1Char('x'));
    SingleInstance first(key);
    SingleInstance second(key);
    EXPECT_TRUE(first.isFirst());
    EXPECT_TRUE(second.isFirst());
}

TEST(SingleInstance, KeyOfAFolderFollowsItsIdentityNotItsPath)
{
    const QString here = currentFolderKey(QStringLiteral("program"));
    EXPECT_TRUE(here.startsWith(QStringLiteral("program-%1-").arg(getuid())));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_NE(currentFolderKey(QStringLiteral("program")), here);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(currentFolderKey(QStringLiteral("program")), here);
}

} // namespace
