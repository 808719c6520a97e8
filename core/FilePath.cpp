// File names resolved against folders.
#include "FilePath.h"

#include <filesystem>
#include <string_view>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path a descriptor's entry in /proc names; empty when it cannot be read.
std::string linkTarget(const std::string &link)
{
    char buffer[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), buffer, sizeof(buffer));
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

// Where a folder descriptor (or the current folder) is now; a removed folder reads "<path> (deleted)".
std::string folderPath(int folder)
{
    if (folder != AT_FDCWD)
        return linkTarget("/proc/self/fd/" + std::to_string(folder));
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    return ec ? linkTarget("/proc/self/cwd") : current.string();
}

} // namespace

std::string FilePath::fullPath() const
{
    if (!name.empty() && name.front() == '/')
        return std::filesystem::path(name).lexically_normal().string();
    const std::string base = folderPath(folder);
    if (base.empty())
        return name;
    return (std::filesystem::path(base) / name).lexically_normal().string();
}

FilePath FilePath::folderOfFile() const
{
    const size_t slash = name.find_last_of('/');
    return FilePath(slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash), folder);
}

FilePath FilePath::beside(const std::string &otherName) const
{
    const size_t slash = name.find_last_of('/');
    return FilePath(slash == std::string::npos ? otherName : name.substr(0, slash + 1) + otherName, folder);
}

std::string FilePath::baseName() const
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool FilePath::folderExists() const
{
    const FilePath parent = folderOfFile();
    struct stat st {};
    // a removed folder can still be stood in, but has no links left
    return fstatat(folder, parent.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

Folder::Folder(const std::string &path)
{
    const std::string name = path.empty() ? "." : path;
    m_fd = UniqueFd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd.valid())
        m_path = name;
}

FilePath Folder::file(const std::string &name) const
{
    if (m_fd.valid())
        return FilePath(name, m_fd.get());
    return FilePath(m_path + "/" + name);
}

std::string Folder::path() const
{
    if (m_fd.valid())
        return folderPath(m_fd.get());
    return FilePath(m_path).fullPath();
}
