// The rescue folder in the user's state folder, and the rescue store a list goes to when it cannot
// be stored in its folder as the program has to end.
#pragma once

#include <string>

#include "ItemTable.h"
#include "UniqueFd.h"

// The program's folder in the user's state folder, where lists are kept that must not be lost: the
// rescue store of a list that could not be stored in its folder when the program had to end, and
// the backups of the lists closes replaced. $XDG_STATE_HOME/quenlo, by default
// ~/.local/state/quenlo.
std::string RescueFolder();

// What OpenFolderSafely asks of the folder a path names.
enum class FolderReach {
    Safe,       // no other user can change it: the user's or root's, and writable by no one else or sticky
    Private,    // the user's own, and writable by no one else
    MadePrivate // as Private; missing folders on the way are made, for the user alone, and a folder
                // or link at the last name that is not private is moved aside and a new one made
};

// Opens the folder at path (absolute) for reading and for making files in, so that no other user can
// read, move or remove what the user keeps there: it is reached from "/" through folders that no
// other user can change (as FolderReach::Safe), following only the symbolic links of the user and
// root, never another user's, and is as reach asks. A folder that is moved aside is renamed
// "<its name>.<a name no one can guess>" beside itself. 0 or an errno value: EPERM where a folder on
// the way, or the last one, is not as asked (or is another user's link).
int OpenFolderSafely(const std::string &path, FolderReach reach, UniqueFd &folder);

// Writes the list's items as a store (what quenlo.qnz holds) into a new file that the user alone may
// read from its creation, named after the local time and a part no one can guess
// ("quenlo-<yyyymmdd-hhmmss>.<computer>-<process>-<number>.qnz"), and gives its path. The file goes
// to the rescue folder (opened as FolderReach::MadePrivate); where that cannot be opened or written,
// to the user's home (FolderReach::Private); where that cannot either, to a new folder of the
// user's alone, "quenlo-rescue.<a name no one can guess>", in the temporary folder ($TMPDIR, else
// /tmp). Throws StreamError, for the rescue folder, where none could hold it: the list is lost.
std::string WriteRescueStore(const ItemList &list);
