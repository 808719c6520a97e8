// The command-line ways back to an earlier list: --backups and --restore. Neither opens a display.
#pragma once

#include <string>

// Lists the backups of the list in the current folder on standard output, newest first, one a
// line: its number, the time its list was written, its number of items and its first short names.
// Status 0, or 1 when the output could not be written.
int ListBackupsCommand();

// Puts backup `what` (a number from ListBackupsCommand, or a store file's path) back as the
// current folder's store, keeping the store it replaces as a backup. Refused with one line on
// standard error and status 1 while a program has the folder's list open, or when there is no such
// backup or it is not a whole list. argc and argv: the program's, for the toolkit's core.
int RestoreCommand(const std::string &what, int &argc, char **argv);
