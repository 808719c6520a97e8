/*
 * Lists the current folder's backups and puts one of them back as its list. The two commands are
 * tied by numbering: listing prints positions counted from 1, and restoring turns such a number
 * back into a path through a fresh ListBackups call. Numbers are not stored, so they hold only
 * while the set of backups stays the same. Both return 0 or 1 as the process status.
 */
#include "BackupCommands.h"

#include "Backups.h"
#include "Cp1251.h"
#include "Errors.h"
#include "FilePath.h"
#include "SingleInstance.h"
#include "Store.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void sayRefused(const std::string &why)
{
    std::fprintf(stderr, "quenlo: %s\n", why.c_str());
}

std::string currentFolder()
{
    return Folder(std::string()).path();
}

} // namespace

int ListBackupsCommand()
{
    const std::string folder = currentFolder();
    const std::vector<Backup> backups = ListBackups(folder);
    std::string text;
    if (backups.empty())
        text =
            "No backups of the list in " + folder + " (they are kept in " + BackupFolderOf(folder) + ").\n";
    for (size_t i = 0; i < backups.size(); ++i) {
        std::string line =
            std::to_string(i + 1) + "  " + LocalTimeText(backups[i].written, "%Y-%m-%d %H:%M:%S") + "  ";
        // Caught per backup, so an unreadable one keeps its line and its number and the rest are
        // still listed.
        try {
            const StoreSummary summary = SummarizeStore(backups[i].path);
            line += std::to_string(summary.items) + (summary.items == 1 ? " item" : " items");
            QStringList names;
            for (const std::string &name : summary.firstNames)
                names << fromCp1251(name);
            // The dots appear only when names were left out: 5 items with 3 names end in ", ...",
            // 3 items with 3 names do not.
            if (!names.isEmpty())
                line += ": " + names.join(QStringLiteral(", ")).toStdString() +
                        (static_cast<size_t>(summary.items) > summary.firstNames.size() ? ", ..." : "");
        } catch (const FileError &e) {
            line += std::string("cannot be read: ") + e.what();
        }
        text += line + "\n";
    }
    // Output is buffered, so a failure may surface only at the flush; the flush runs even if fputs
    // failed.
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

int RestoreCommand(const std::string &what, int &argc, char **argv)
{
    // the one-program-per-folder guard, held while the store is replaced
    QCoreApplication core(argc, argv);
    SingleInstance instance(currentFolderKey(QStringLiteral("io.github.kelmoth.quenlo")));
    if (!instance.isFirst()) {
        sayRefused("a program has the list of this folder open; close its window, then restore");
        return 1;
    }
    const std::string folder = currentFolder();
    std::string path = what;
    // Digits alone mean a backup number, so a file named 12 has to be given as ./12.
    if (!what.empty() && what.find_first_not_of("0123456789") == std::string::npos) {
        const std::vector<Backup> backups = ListBackups(folder);
        // Nine digits at most keep stoul within range, so a longer number cannot make it throw.
        const unsigned long number = std::stoul(what.substr(0, 9));
        if (number < 1 || number > backups.size()) {
            sayRefused("there is no backup " + what + " of the list in " + folder +
                       " (quenlo --backups lists them)");
            return 1;
        }
        path = backups[number - 1].path;
    }
    try {
        Store(folder).restore(path);
    } catch (const FileError &e) {
        sayRefused("cannot restore " + path + ": " + e.what());
        return 1;
    }
    std::printf("Restored %s as %s/%s; the list it replaced was kept as a backup.\n", path.c_str(),
                folder.c_str(), StoreFileName.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
