// A fresh temporary folder per test, made the current directory while it lives, and a state folder
// of the test's own ($XDG_STATE_HOME, where closes keep backups and rescue stores), apart from it.
#pragma once

#include "ScratchDir.h"

#include <set>
#include <string>

class TempDir {
  public:
    TempDir();  // creates the folder and changes into it
    ~TempDir(); // changes back and removes the folder with its content
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_dir.path(); }
    std::string file(const std::string &name) const { return m_dir.file(name); }
    // The test's $XDG_STATE_HOME.
    const std::string &statePath() const { return m_state.path(); }

  private:
    std::string m_previous; // first: the folder is removed after the change back
    ScratchDir m_dir{"quenlo-test"};
    ScratchDir m_state{"quenlo-state"};
    std::string m_previousState;
    bool m_hadState = false;
};

// Whole content of a file as bytes; empty when it cannot be read.
std::string readFileBytes(const std::string &path);
// Writes bytes to a file, replacing it.
void writeFileBytes(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);
// The names in a folder.
std::set<std::string> filesIn(const std::string &folder);
