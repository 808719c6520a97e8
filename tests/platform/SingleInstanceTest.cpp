// One running program per key: the second claim of a key fails and shows the first one's window; a
// key another user holds is never run beside, and a holder that is ending is waited for.
#include "SingleInstance.h"

#include "OtherUser.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

QString uniqueKey(const char *name)
{
    return QStringLiteral("quenlo-test-%1-%2").arg(getpid()).arg(QString::fromLatin1(name));
}

// The abstract address of a key, as SingleInstance makes it.
struct KeyAddress {
    sockaddr_un address{};
    socklen_t size = 0;
    explicit KeyAddress(const QString &key)
    {
        const QByteArray name = key.toUtf8();
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
        size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
};

// A listening socket at a key's address, as any process may bind one: no program of ours behind
// it. -1 where it cannot be bound. Only system calls: it also runs in a forked child.
int bindKey(const KeyAddress &key)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&key.address), key.size) != 0 ||
        ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until a caller's connection waits on the listening socket.
bool callerWaits(int listener)
{
    pollfd wait{listener, POLLIN, 0};
    return ::poll(&wait, 1, 20000) == 1;
}

// A process of user nobody that holds key: it binds the key's address and, where it answers, takes
// each caller and hangs up as a program does; otherwise it only holds the name. It lives until
// the object ends.
class OtherUsersHolder {
  public:
    OtherUsersHolder(const QString &key, bool answers)
    {
        const KeyAddress address(key); // made here: the child only makes system calls
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]); // else the child would hold itself
            int listener = -1;
            if (!becomeUser(Nobody) || (listener = bindKey(address)) < 0)
                _exit(1);
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
            pollfd waits[2] = {{hold[0], POLLIN, 0}, {listener, POLLIN, 0}};
            while (::poll(waits, answers ? 2 : 1, -1) >= 0 && !(waits[0].revents & (POLLIN | POLLHUP)))
                ::close(::accept(listener, nullptr, nullptr));
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        m_holding = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        m_release = hold[1];
    }
    ~OtherUsersHolder()
    {
        ::close(m_release);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

  private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST(SingleInstance, ASecondClaimShowsTheFirstWindowInstead)
{
    const QString key = uniqueKey("second");
    SingleInstance first(key);
    int shown = 0;
    first.onShow = [&] { ++shown; };
    ASSERT_TRUE(first.isFirst());

    for (int start = 1; start <= 2; ++start) {
        // the later start waits for the answer, which the first one's event loop, here, gives
        std::atomic<SingleInstance::Outcome> outcome{SingleInstance::Outcome::First};
        std::thread later([&] { outcome = SingleInstance(key).outcome(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown == start; }, 5000));
        later.join();
        EXPECT_EQ(outcome, SingleInstance::Outcome::Shown);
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
    struct stat folder {};
    ASSERT_EQ(stat(".", &folder), 0);
    EXPECT_EQ(here, QStringLiteral("program-%1-%2")
                        .arg(static_cast<qulonglong>(folder.st_dev), 0, 16)
                        .arg(static_cast<qulonglong>(folder.st_ino), 0, 16));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_NE(currentFolderKey(QStringLiteral("program")), here);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(currentFolderKey(QStringLiteral("program")), here);
}

// Anyone may bind a name in the abstract namespace. A key that another user holds, a program of
// theirs or a name taken first, is never run beside, by any start of this user: each is told whose
// it is.
TEST(SingleInstance, AKeyAnotherUserHoldsIsNeverRunBeside)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const struct {
        const char *name;
        bool answers; // the holder takes callers and hangs up, as a program would
    } cases[] = {{"Squatted", false}, {"AnsweringHolder", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = uniqueKey(c.name);
        const OtherUsersHolder holder(key, c.answers);
        ASSERT_TRUE(holder.holding());
        for (int start = 1; start <= 2; ++start) {
            SingleInstance instance(key);
            EXPECT_FALSE(instance.isFirst()) << "start " << start << " runs beside another user's holder";
            EXPECT_EQ(instance.outcome(), SingleInstance::Outcome::OtherUser);
            EXPECT_EQ(instance.holderUid(), Nobody);
        }
    }
    EXPECT_EQ(userName(0), QStringLiteral("root"));
    EXPECT_EQ(userName(4242424), QStringLiteral("4242424"));
}

// A program storing its list at close takes no request to show its window: a start meanwhile waits
// for it to end and then runs, rather than handing over to a program that is going; one that neither
// answers nor ends is not run beside.
TEST(SingleInstance, AStartWaitsForAHolderThatIsEnding)
{
    const struct {
        const char *name;
        bool ends; // the holder ends once the start's request waits
        SingleInstance::Outcome outcome;
    } cases[] = {
        {"HolderEndsDuringItsClose", true, SingleInstance::Outcome::First},
        {"HolderNeverAnswers", false, SingleInstance::Outcome::NotAnswering},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = uniqueKey(c.name);
        const int holder = bindKey(KeyAddress(key)); // a program of this user, busy closing
        ASSERT_GE(holder, 0);
        std::thread closing([&] {
            if (callerWaits(holder) && c.ends)
                ::close(holder);
        });
        {
            SingleInstance later(key);
            EXPECT_EQ(later.isFirst(), c.outcome == SingleInstance::Outcome::First);
            EXPECT_EQ(later.outcome(), c.outcome);
        }
        closing.join();
        if (!c.ends)
            ::close(holder);
    }
}

} // namespace
