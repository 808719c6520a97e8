// The rescue folder and the rescue store.
#include "Rescue.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"
#include "FilePath.h"
#include "Packing.h"
#include "UniqueFd.h"

namespace {

// The local time as it stands in a rescue store's name: yyyymmdd-hhmmss.
std::string timeInName()
{
    const time_t now = time(nullptr);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The user and root: the owners whose folders and links the user can trust.
bool trusted(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// True for a folder on the way that no other user can change: the user's or root's, and writable by
// no one else, or sticky (as /tmp is), so that no one else can move or remove what is not theirs.
bool safeOnTheWay(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && trusted(st.st_uid) &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// True for a folder of the user's that no one else may write in.
bool isPrivate(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The names of a path's parts, without the empty ones and ".".
std::deque<std::string> partsOf(const std::string &path)
{
    std::deque<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// Opens "/" as the start of a way, where it is safe. 0 or an errno value.
int openRoot(UniqueFd &root)
{
    root = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!root.valid() || fstat(root.get(), &st) != 0)
        return errno;
    return safeOnTheWay(st) ? 0 : EPERM;
}

// The text of the symbolic link open at link (O_PATH | O_NOFOLLOW). 0 or an errno value.
int linkText(int link, std::string &text)
{
    char buffer[PATH_MAX];
    const ssize_t size = readlinkat(link, "", buffer, sizeof buffer);
    if (size < 0)
        return errno;
    if (size == 0 || static_cast<size_t>(size) == sizeof buffer)
        return size == 0 ? ENOENT : ENAMETOOLONG;
    text.assign(buffer, static_cast<size_t>(size));
    return 0;
}

// Takes the last folder of a way, found at name in parent (open as found, with st): for
// FolderReach::Safe it must be safe, else private; for FolderReach::MadePrivate, a folder or link
// there that is not (another user's folder, one others may write, a link another user planted) is
// moved aside under a name no one can guess, and a new private folder made in its place.
int takeLast(int parent, const std::string &name, UniqueFd found, struct stat st, FolderReach reach,
             UniqueFd &folder)
{
    const bool fit = reach == FolderReach::Safe ? safeOnTheWay(st) : isPrivate(st);
    if (!fit) {
        const bool replaceable = S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode);
        if (reach != FolderReach::MadePrivate || !replaceable || name == "..")
            return replaceable ? EPERM : ENOTDIR;
        const FilePath aside = UnguessableNameBeside(FilePath(name, parent));
        if (renameat(parent, name.c_str(), parent, aside.name.c_str()) != 0 ||
            mkdirat(parent, name.c_str(), 0700) != 0)
            return errno;
        found = UniqueFd(openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found.valid() || fstat(found.get(), &st) != 0)
            return errno;
        if (!isPrivate(st))
            return EPERM;
    }
    folder = UniqueFd(openat(found.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() ? 0 : errno;
}

// The user's home folder: $HOME, or the one the user database gives.
std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *user = getpwuid(geteuid());
        home = user && user->pw_dir ? user->pw_dir : "/";
    }
    return home;
}

// Makes a new folder of the user's alone in the temporary folder ($TMPDIR, else /tmp), named
// "quenlo-rescue.<a name no one can guess>", and opens it. Sets path to its path. 0 or an errno value.
int makeTemporaryFolder(UniqueFd &folder, std::string &path)
{
    const char *variable = std::getenv("TMPDIR");
    path = variable && variable[0] == '/' ? variable : "/tmp";
    UniqueFd temporary;
    if (const int error = OpenFolderSafely(path, FolderReach::Safe, temporary))
        return error;
    FilePath made("");
    const int error = MakeUnderUnguessableName(
        FilePath("quenlo-rescue", temporary.get()), made, [&](const FilePath &candidate) {
            return mkdirat(temporary.get(), candidate.name.c_str(), 0700) == 0 ? 0 : errno;
        });
    if (error != 0)
        return error;
    path += "/" + made.name;
    folder =
        UniqueFd(openat(temporary.get(), made.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || fstat(folder.get(), &st) != 0)
        return errno;
    return isPrivate(st) ? 0 : EPERM;
}

// Writes the list as a store into a new file of the folder open at folder (whose path is path),
// "quenlo-<yyyymmdd-hhmmss>.<a name no one can guess>.qnz", the user's alone from its creation.
// Gives its path. Throws StreamError.
std::string writeRescueIn(int folder, const std::string &path, const ItemList &list)
{
    FileHandle out;
    FilePath made("");
    const int error = MakeUnderUnguessableName(
        FilePath("quenlo-" + timeInName(), folder), made, [&](const FilePath &candidate) {
            return out.open(FilePath(candidate.name + ".qnz", folder),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        });
    if (error != 0)
        throw StreamError::cannotCreate(FilePath(path), error);
    const std::string name = made.name + ".qnz";
    RemoveOnExit removeOnFailure{FilePath(name, folder)};
    {
        Packer packer(out);
        PackingSink sink(packer);
        WriteRecords(list, sink);
        packer.finish();
    }
    if (out.sync() != 0 || out.close() != 0)
        throw StreamError::writeFailed();
    removeOnFailure.keep();
    return path + "/" + name;
}

} // namespace

std::string RescueFolder()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/quenlo";
    return homeFolder() + "/.local/state/quenlo";
}

int OpenFolderSafely(const std::string &path, FolderReach reach, UniqueFd &folder)
{
    if (path.empty() || path[0] != '/')
        return ENOENT;
    UniqueFd at;
    if (const int error = openRoot(at))
        return error;
    std::deque<std::string> parts = partsOf(path);
    if (parts.empty())
        parts.push_back(".."); // "/" itself, its own parent
    constexpr int MaxLinks = 40;
    int links = 0;
    while (!parts.empty()) {
        const std::string name = parts.front();
        parts.pop_front();
        UniqueFd next(openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && reach == FolderReach::MadePrivate) {
            if (mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
            next = UniqueFd(openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat st {};
        if (!next.valid() || fstat(next.get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode) && trusted(st.st_uid)) {
            // the user's own link, or root's, in a folder no one else can change: the way goes on
            // where it leads; another user's link is never followed
            std::string target;
            if (++links > MaxLinks)
                return ELOOP;
            if (const int error = linkText(next.get(), target))
                return error;
            const std::deque<std::string> more = partsOf(target);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                if (const int error = openRoot(at))
                    return error;
                if (parts.empty())
                    parts.push_back("..");
            } else if (parts.empty()) {
                parts.push_back(".");
            }
            continue;
        }
        if (parts.empty())
            return takeLast(at.get(), name, std::move(next), st, reach, folder);
        if (S_ISLNK(st.st_mode) || !safeOnTheWay(st))
            return S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) ? EPERM : ENOTDIR;
        at = std::move(next);
    }
    return ENOENT;
}

std::string WriteRescueStore(const ItemList &list)
{
    // the places in turn: the rescue folder; the user's home; a new folder of the user's alone in
    // the temporary folder. What the first could not is what the failure tells.
    std::exception_ptr failure;
    for (int place = 0; place < 3; ++place) {
        UniqueFd folder;
        std::string path;
        int error = 0;
        if (place == 0) {
            path = RescueFolder();
            error = OpenFolderSafely(path, FolderReach::MadePrivate, folder);
        } else if (place == 1) {
            path = homeFolder();
            error = OpenFolderSafely(path, FolderReach::Private, folder);
        } else {
            error = makeTemporaryFolder(folder, path);
        }
        try {
            if (error != 0)
                throw StreamError::cannotCreate(FilePath(path), error);
            return writeRescueIn(folder.get(), path, list);
        } catch (const StreamError &) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}
