// Acting as other users of the computer, for tests of shared folders: a child process that runs as
// another user, root without the capabilities that pass over file modes, and a umask set for a while.
#pragma once

#include <functional>

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Another user and group, which no file of the tests belongs to unless a test gives it one.
constexpr uid_t OtherUser = 4321;
constexpr gid_t OtherGroup = 4321;

// Only root can act as another user or give files to one.
inline bool canActAsOthers()
{
    return geteuid() == 0;
}

// Makes this process the user of that number, in the group of the same number alone, for good: a
// child's first step. False where it could not (not root). Only system calls, as a forked child of a
// threaded test may make no others.
inline bool becomeUser(uid_t user)
{
    const gid_t group = user;
    return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 &&
           setresuid(user, user, user) == 0;
}

// Runs action in a child process that has become OtherUser (its group only): true when the child
// got there and action returned true.
inline bool asOtherUser(const std::function<bool()> &action)
{
    static_assert(OtherGroup == OtherUser, "becomeUser takes the group of the user's number");
    const pid_t child = fork();
    if (child == 0) {
        if (!becomeUser(OtherUser))
            _exit(2);
        _exit(action() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets the umask while it lives.
class Umask {
  public:
    explicit Umask(mode_t mask) : m_saved(umask(mask)) {}
    ~Umask() { umask(m_saved); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

  private:
    mode_t m_saved;
};

// Takes from this thread the capabilities that let root write where the folder's mode forbids
// it, so that a read-only folder is one for root too; gives them back when it goes.
class NoPermissionOverride {
  public:
    NoPermissionOverride()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~NoPermissionOverride()
    {
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    NoPermissionOverride(const NoPermissionOverride &) = delete;
    NoPermissionOverride &operator=(const NoPermissionOverride &) = delete;

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};
