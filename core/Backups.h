// Earlier stores of a folder's list, kept for the user alone so that a slip (a cleared list, a
// deleted item, a wrong edit) stored by a close can be undone: before a close replaces the store,
// the store it replaces is copied into the user's state folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One kept store.
struct Backup {
    std::string path;
    int64_t written = 0;  // when the kept store was written (seconds since the epoch)
    long nanoseconds = 0; // and within that second
};

// How many backups are kept: those of the last closes, and the newest of each of the last days.
constexpr size_t BackupsOfLastCloses = 10;
constexpr int BackupDays = 30;

// Where the backups of the list in listFolder (an absolute path) are kept:
// <RescueFolder()>/backups/<the folder's last name>-<a digest of its whole path>.
std::string BackupFolderOf(const std::string &listFolder);

// The backups of the list in listFolder, newest first; none where their folder is not private or is
// reached through a folder or link another user could change (OpenFolderSafely).
std::vector<Backup> ListBackups(const std::string &listFolder);

// Copies the store open at storeFd into the backups of listFolder, named after the time it was
// written ("quenlo-<yyyymmdd-hhmmss>.qnz", a number added where that is taken) and carrying that
// time; then removes the backups past keeping (KeptBackups, at now). The rescue folder is opened
// as for a rescue store (OpenFolderSafely, FolderReach::MadePrivate); the folders below it are made
// where missing, for the user alone, and must be the user's and writable by no one else; the backup
// is readable by the user alone from its creation. Gives the backup's path. Throws StreamError.
std::string KeepBackup(const std::string &listFolder, int storeFd, time_t now);

// Which of the backups written at these times (newest first) stay at now: the newest
// BackupsOfLastCloses, and the newest of each of the last BackupDays local days.
std::vector<bool> KeptBackups(const std::vector<int64_t> &newestFirst, time_t now);

// What a store holds, at a glance: its number of items and the short names of the first of them
// (Windows-1251 bytes). A damaged store throws StreamError "data error"; one cut short counts the
// whole items it holds.
struct StoreSummary {
    int64_t items = 0;
    std::vector<std::string> firstNames;
};
StoreSummary SummarizeStore(const std::string &path, size_t names = 3);

// A time as local time in a strftime format, as it stands in file names and listings.
std::string LocalTimeText(int64_t seconds, const char *format);
