/*
 * Gives each test a working folder and an XDG_STATE_HOME of its own, and offers small helpers to
 * read, write and list files there. The constructor records the old directory and variable before
 * it replaces them, and the destructor puts both back. The folders themselves go afterwards, when
 * the ScratchDir members are destroyed, so the destructor body first makes the content removable.
 */
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace fs = std::filesystem;

TempDir::TempDir() : m_previous(fs::current_path().string())
{
    fs::current_path(path());
    if (const char *state = getenv("XDG_STATE_HOME")) {
        m_previousState = state;
        m_hadState = true;
    }
    setenv("XDG_STATE_HOME", statePath().c_str(), 1);
}

TempDir::~TempDir()
{
    if (m_hadState)
        setenv("XDG_STATE_HOME", m_previousState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    std::error_code ec;
    fs::current_path(m_previous, ec);
    // restore write access that a test may have taken away; the folder then goes with m_dir
    fs::permissions(path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Each entry gets its access back before the iterator moves on, so a locked subfolder can be
    // entered on the next step.
    for (auto it = fs::recursive_directory_iterator(path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
}

std::string readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path)
{
    // Follows symbolic links, so a link to a missing target counts as absent.
    return fs::exists(path);
}

std::set<std::string> filesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
