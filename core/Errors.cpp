// The core's exceptions and the mapping of system errors to the record-file codes.
#include "Errors.h"

#include <cerrno>

#include <sys/stat.h>

namespace {

std::string messageFor(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

bool folderExists(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true; // a bare name lives in the current directory
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

IoError::IoError(int code) : std::runtime_error(messageFor(code)), m_code(code) {}

int IoError::codeFor(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // past the size a file may grow to: no room for it either
        return 101;
    case EWOULDBLOCK:
        return 32;
    default:
        return errnoValue;
    }
}

int IoError::codeFor(int errnoValue, const std::string &path)
{
    if (errnoValue == ENOENT && !folderExists(path))
        return 3;
    return codeFor(errnoValue);
}

void IoError::raise(int errnoValue)
{
    throw IoError(codeFor(errnoValue));
}

void IoError::raise(int errnoValue, const std::string &path)
{
    throw IoError(codeFor(errnoValue, path));
}
