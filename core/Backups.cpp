// The backups of a folder's list in the user's state folder: kept, listed and pruned.
#include "Backups.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"
#include "FilePath.h"
#include "Packing.h"
#include "Rescue.h"
#include "UniqueFd.h"

namespace {

constexpr char Prefix[] = "quenlo-";
constexpr char Extension[] = ".qnz";

// Opens the folder name inside parent, making it where missing, for the user alone: it must be the
// user's own and writable by no one else, and is reached without a link, so that no other user can
// read or remove what is kept there. 0 or an errno value (EPERM for a folder that is not private).
int openPrivateFolder(int parent, const std::string &name, UniqueFd &folder)
{
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    folder = UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return errno;
    struct stat st {};
    if (fstat(folder.get(), &st) != 0)
        return errno;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPERM;
    return 0;
}

// The local day of a time, as a count of days.
int64_t localDay(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return seconds / 86400;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    return static_cast<int64_t>(timegm(&local)) / 86400;
}

bool isBackupName(const std::string &name)
{
    const size_t prefix = sizeof Prefix - 1, extension = sizeof Extension - 1;
    return name.size() > prefix + extension && name.compare(0, prefix, Prefix) == 0 &&
           name.compare(name.size() - extension, extension, Extension) == 0;
}

// The backups in the folder open at fd, newest first.
std::vector<Backup> backupsIn(int fd, const std::string &path)
{
    std::vector<Backup> backups;
    ForEachName(fd, [&](int folder, const char *name) {
        struct stat st {};
        if (isBackupName(name) && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            backups.push_back({path + "/" + name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    });
    std::sort(backups.begin(), backups.end(), [](const Backup &a, const Backup &b) {
        if (a.written != b.written)
            return a.written > b.written;
        return a.nanoseconds != b.nanoseconds ? a.nanoseconds > b.nanoseconds : a.path > b.path;
    });
    return backups;
}

// Copies the whole file open at from into to. 0 or an errno value.
int copyFile(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : ENOSPC;
            done += put;
        }
        at += got;
    }
}

} // namespace

std::string BackupFolderOf(const std::string &listFolder)
{
    std::string name = listFolder.substr(listFolder.find_last_of('/') + 1);
    if (name.empty())
        name = "root";
    const auto *bytes = reinterpret_cast<const Bytef *>(listFolder.data());
    char digest[16];
    std::snprintf(digest, sizeof digest, "%08lx", crc32_z(0, bytes, listFolder.size()) & 0xffffffffUL);
    return RescueFolder() + "/backups/" + name + "-" + digest;
}

std::vector<Backup> ListBackups(const std::string &listFolder)
{
    const std::string folder = BackupFolderOf(listFolder);
    // never through a folder or link another user could have planted
    UniqueFd fd;
    return OpenFolderSafely(folder, FolderReach::Private, fd) == 0 ? backupsIn(fd.get(), folder)
                                                                   : std::vector<Backup>{};
}

std::vector<bool> KeptBackups(const std::vector<int64_t> &newestFirst, time_t now)
{
    std::vector<bool> kept(newestFirst.size(), false);
    std::set<int64_t> days;
    const int64_t today = localDay(now);
    for (size_t i = 0; i < newestFirst.size(); ++i) {
        const int64_t day = localDay(newestFirst[i]);
        const bool newestOfARecentDay = today - day < BackupDays && days.insert(day).second;
        kept[i] = i < BackupsOfLastCloses || newestOfARecentDay;
    }
    return kept;
}

std::string KeepBackup(const std::string &listFolder, int storeFd, time_t now)
{
    const std::string path = BackupFolderOf(listFolder);
    const FilePath where(path);
    // the rescue folder, reached and made private as for a rescue store; below it, every folder
    // private
    UniqueFd parent;
    if (const int error = OpenFolderSafely(RescueFolder(), FolderReach::MadePrivate, parent))
        throw StreamError::cannotCreate(where, error);
    for (const std::string &name : {std::string("backups"), path.substr(path.rfind('/') + 1)}) {
        UniqueFd folder;
        if (const int error = openPrivateFolder(parent.get(), name, folder))
            throw StreamError::cannotCreate(where, error);
        parent = std::move(folder);
    }

    struct stat store {};
    if (fstat(storeFd, &store) != 0)
        throw StreamError::readFailed();
    const std::string stem = Prefix + LocalTimeText(store.st_mtim.tv_sec, "%Y%m%d-%H%M%S");
    constexpr int Attempts = 100;
    std::string name;
    UniqueFd out;
    for (int attempt = 1; !out.valid(); ++attempt) {
        name = stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + Extension;
        // the user's alone from the start: no moment in which another user could open it
        out = UniqueFd(
            openat(parent.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && (errno != EEXIST || attempt == Attempts))
            throw StreamError::cannotCreate(FilePath(path + "/" + name), errno);
    }
    const int copied = copyFile(storeFd, out.get());
    const timespec stamps[2] = {store.st_atim, store.st_mtim};
    if (copied != 0 || futimens(out.get(), stamps) != 0 || close(out.release()) != 0) {
        unlinkat(parent.get(), name.c_str(), 0);
        throw StreamError::writeFailed();
    }

    // the backups past keeping go
    const std::vector<Backup> backups = backupsIn(parent.get(), path);
    std::vector<int64_t> times;
    for (const Backup &b : backups)
        times.push_back(b.written);
    const std::vector<bool> kept = KeptBackups(times, now);
    for (size_t i = 0; i < backups.size(); ++i)
        if (!kept[i])
            unlinkat(parent.get(), backups[i].path.substr(path.size() + 1).c_str(), 0);
    return path + "/" + name;
}

StoreSummary SummarizeStore(const std::string &path, size_t names)
{
    // counts the records as they unpack, keeping the short names of the first ones
    class Summing : public ByteSink {
      public:
        Summing(StoreSummary &summary, size_t names) : m_summary(summary), m_names(names) {}
        int write(const void *data, size_t size) override
        {
            const auto *bytes = static_cast<const uint8_t *>(data);
            for (size_t done = 0; done < size;) {
                const size_t at = static_cast<size_t>(m_bytes % RecordSize);
                const size_t piece = std::min(size - done, RecordSize - at);
                constexpr size_t Name = offsetof(TItemRecord, ShortName);
                if (m_summary.firstNames.size() < m_names && at <= Name &&
                    Name + NameFieldSize <= at + piece) {
                    const uint8_t *name = bytes + done + (Name - at);
                    const size_t length = std::min<size_t>(name[0], NameFieldSize - 1);
                    m_summary.firstNames.emplace_back(reinterpret_cast<const char *>(name + 1), length);
                }
                done += piece;
                m_bytes += piece;
            }
            m_summary.items = static_cast<int64_t>(m_bytes / RecordSize);
            return 0;
        }

      private:
        StoreSummary &m_summary;
        size_t m_names;
        uint64_t m_bytes = 0;
    };
    StoreSummary summary;
    FileHandle in = OpenStreamSource(FilePath(path));
    Summing sink(summary, names);
    if (Unpack(in, sink, RecordSize) == UnpackEnd::Damaged)
        throw StreamError::dataError();
    return summary;
}

std::string LocalTimeText(int64_t seconds, const char *format)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    char text[64] = "";
    if (localtime_r(&t, &local))
        strftime(text, sizeof text, format, &local);
    return text;
}
