// The rescue folder in the user's state folder, and the rescue store a list goes to when it cannot
// be stored in its folder as the program has to end.
#pragma once

#include <string>

#include "ItemTable.h"

// The program's folder in the user's state folder, where lists are kept that must not be lost: the
// rescue store of a list that could not be stored in its folder when the program had to end, and
// the backups of the lists closes replaced. $XDG_STATE_HOME/quenlo, by default
// ~/.local/state/quenlo.
std::string RescueFolder();

// Writes the list's items as a store (what quenlo.qnz holds) into a new file of the rescue folder
// that the user alone may read, named after the local time ("quenlo-<yyyymmdd-hhmmss>.qnz"), and
// gives its path. The folder is made where missing. Throws StreamError.
std::string WriteRescueStore(const ItemList &list);
