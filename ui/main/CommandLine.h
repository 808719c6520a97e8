// The program's command line: --help, --version, --backups and --restore, answered without a
// display, and the toolkit's own options, passed on to it.
#pragma once

#include <string>

struct CommandLine {
    enum class Action { Run, Help, Version, Backups, Restore, Refuse } action = Action::Run;
    std::string refused; // the argument refused
    std::string restore; // what --restore names: a number from --backups, or a path
};

// What the arguments ask for. The toolkit's options (-platform xcb, -session id, -style ...), with
// or without a second dash, are left to it; any other argument is refused.
CommandLine ReadCommandLine(int argc, const char *const *argv);

// What --help prints: what the program does, where it keeps its list, where its manual is.
std::string HelpText();
// What --version prints: the program's name and version.
std::string VersionText();
