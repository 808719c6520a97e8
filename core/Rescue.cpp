// The rescue folder and the rescue store.
#include "Rescue.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataFile.h"
#include "Errors.h"
#include "FileHandle.h"
#include "FilePath.h"
#include "Packing.h"

namespace {

// Deletes a file when it goes out of scope, whatever happened before, unless told to keep it.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(FilePath file) : m_file(std::move(file)) {}
    ~RemoveOnExit()
    {
        if (!m_keep)
            unlinkat(m_file.folder, m_file.name.c_str(), 0);
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

    void keep() { m_keep = true; }

  private:
    FilePath m_file;
    bool m_keep = false;
};

// Hands the records written to it to a packer.
class PackingSink : public ByteSink {
  public:
    explicit PackingSink(Packer &packer) : m_packer(packer) {}
    int write(const void *data, size_t size) override
    {
        m_packer.add(data, size);
        return 0;
    }

  private:
    Packer &m_packer;
};

// The local time as it stands in a rescue store's name: yyyymmdd-hhmmss.
std::string timeInName()
{
    const time_t now = time(nullptr);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

std::string RescueFolder()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/quenlo";
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd *user = getpwuid(geteuid());
        home = user && user->pw_dir ? user->pw_dir : "/";
    }
    return std::string(home) + "/.local/state/quenlo";
}

std::string WriteRescueStore(const ItemList &list)
{
    const std::string folder = RescueFolder();
    const FilePath where(folder);
    if (const int error = MakeFolders(folder))
        throw StreamError::cannotCreate(where, error);
    // named after the time; a second one in the same second gets a number
    const std::string stem = folder + "/quenlo-" + timeInName();
    FileHandle out;
    std::string path = stem + ".qnz";
    constexpr int Attempts = 100;
    for (int attempt = 2;; ++attempt) {
        const int error = out.open(FilePath(path), O_WRONLY | O_CREAT | O_EXCL);
        if (error == 0)
            break;
        if (error != EEXIST || attempt > Attempts)
            throw StreamError::cannotCreate(FilePath(path), error);
        path = stem + "-" + std::to_string(attempt) + ".qnz";
    }
    fchmod(out.fd(), 0600);
    RemoveOnExit removeOnFailure{FilePath(path)};
    {
        Packer packer(out);
        PackingSink sink(packer);
        WriteRecords(list, sink);
        packer.finish();
    }
    if (out.sync() != 0 || out.close() != 0)
        throw StreamError::writeFailed();
    removeOnFailure.keep();
    return path;
}
