/*
 * Sorts the program's arguments into one action in a single pass from left to right, and holds the
 * texts for help and version. The program's own options end the pass at once, the toolkit's are
 * stepped over together with their values, and anything else is remembered as refused while the
 * pass goes on. With nothing to report the action stays Run.
 */
#include "CommandLine.h"

#include <algorithm>
#include <iterator>

#ifndef QUENLO_VERSION
#error "QUENLO_VERSION is set by the build"
#endif

namespace {

// The toolkit's options that take a value as the next argument, and those that take none.
const char *const ToolkitOptionsWithValue[] = {"-platform",
                                               "-platformpluginpath",
                                               "-platformtheme",
                                               "-plugin",
                                               "-qwindowgeometry",
                                               "-geometry",
                                               "-qwindowtitle",
                                               "-title",
                                               "-qwindowicon",
                                               "-icon",
                                               "-session",
                                               "-display",
                                               "-name",
                                               "-style",
                                               "-stylesheet"};
// Spelled with one dash, as in the table above, because ReadCommandLine drops a second dash before
// it looks an option up.
const char *const ToolkitFlags[] = {"-reverse", "-testability", "-nograb",
                                    "-dograb",  "-widgetcount", "-sync"};

// Taking the array by reference keeps its length, so tables of different sizes share this search.
template <size_t N> bool listed(const char *const (&names)[N], const std::string &option)
{
    return std::any_of(std::begin(names), std::end(names), [&](const char *name) { return option == name; });
}

} // namespace

CommandLine ReadCommandLine(int argc, const char *const *argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Returns even when an earlier argument was refused: "bogus --help" still gives the help.
        if (argument == "--help" || argument == "-h")
            return {CommandLine::Action::Help, {}, {}};
        if (argument == "--version")
            return {CommandLine::Action::Version, {}, {}};
        if (argument == "--backups")
            return {CommandLine::Action::Backups, {}, {}};
        // The prefix is 10 characters long, so "--restore=3" yields "3".
        if (argument.rfind("--restore=", 0) == 0)
            return {CommandLine::Action::Restore, {}, argument.substr(10)};
        // The next argument is taken as it stands, even if it begins with a dash; with none left,
        // the option itself is refused.
        if (argument == "--restore") {
            if (i + 1 < argc)
                return {CommandLine::Action::Restore, {}, argv[i + 1]};
            return {CommandLine::Action::Refuse, argument, {}};
        }
        // the toolkit takes its options with one dash or two, and a value after "=" for some
        std::string option = argument.rfind("--", 0) == 0 ? argument.substr(1) : argument;
        // "--style=fusion" has become "-style=fusion" and is cut to "-style" here; without "=",
        // find gives npos and the whole text stays.
        option = option.substr(0, option.find('='));
        // A value joined by "=" is part of this argument, so the next one is not skipped.
        if (listed(ToolkitFlags, option) || option == "-qmljsdebugger" ||
            (listed(ToolkitOptionsWithValue, option) && argument.find('=') != std::string::npos))
            continue;
        // Steps over the value too, so "-title --help" does not ask for help. As the last
        // argument, such an option has no value and falls through to the refusal.
        if (listed(ToolkitOptionsWithValue, option) && i + 1 < argc) {
            ++i;
            continue;
        }
        // Keeps the first refused argument; later ones do not replace it.
        if (line.action == CommandLine::Action::Run)
            line = {CommandLine::Action::Refuse, argument, {}};
    }
    return line;
}

std::string HelpText()
{
    return "Usage: quenlo [-h | --help | --version | --backups | --restore N]\n"
           "\n"
           "Keeps one list of work items (type, short name, done word and full text) in a window\n"
           "with a Russian interface.\n"
           "\n"
           "The list is kept in the folder the program is started in: quenlo.qnz holds it packed,\n"
           "and quenlo.qnl, its unpacked working file, is there while the program runs.\n"
           "\n"
           "  -h, --help     show this help and end\n"
           "  --version      show the program's name and version and end\n"
           "  --backups      list the earlier lists of this folder that closes kept, newest first\n"
           "  --restore N    put back backup N of that list (or the store file at a path) as\n"
           "                 quenlo.qnz, keeping the list it replaces as a backup too\n"
           "\n"
           "The manual: man quenlo\n";
}

std::string VersionText()
{
    // The version is joined to its neighbours as adjacent literals, so the build must define it as
    // a quoted string.
    return "quenlo " QUENLO_VERSION "\n";
}
