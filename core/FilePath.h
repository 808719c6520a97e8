// File names resolved against a folder: the current folder, or a folder held open so that its files
// stay reachable when the folder is renamed or moved.
#pragma once

#include <string>
#include <utility>

#include <fcntl.h>

#include "ConstText.h"
#include "UniqueFd.h"

// A file name and the folder it is resolved against (a folder descriptor, or AT_FDCWD for the
// current folder). An absolute name ignores the folder.
struct FilePath {
    explicit FilePath(std::string fileName, int folderFd = AT_FDCWD)
        : folder(folderFd), name(std::move(fileName))
    {
    }
    explicit FilePath(const char *fileName, int folderFd = AT_FDCWD) : folder(folderFd), name(fileName) {}
    explicit FilePath(ConstText fileName, int folderFd = AT_FDCWD) : folder(folderFd), name(fileName) {}

    int folder;
    std::string name;

    // The folder the file lies in, and another file in that folder.
    FilePath folderOfFile() const;
    FilePath beside(const std::string &otherName) const;
    // The name without its folder part.
    std::string baseName() const;

    // The name resolved against its folder where that folder is now, for messages.
    std::string fullPath() const;
    // False when the folder the name lies in does not exist, also when it has been removed.
    bool folderExists() const;
};

// A folder held open by descriptor. When it cannot be opened, its files are named by its path.
class Folder {
  public:
    // path "" is the current folder.
    explicit Folder(const std::string &path);
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    FilePath file(const std::string &name) const;
    // Where the folder is now.
    std::string path() const;

  private:
    UniqueFd m_fd;
    std::string m_path; // used only when the folder could not be opened
};
