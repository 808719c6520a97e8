// The core's failures and the mapping of system errors to their codes and texts.
#include "Errors.h"

#include <cerrno>
#include <cstring>

#include <pwd.h>

#include "FileHandle.h"

namespace {

// Turns errno values into the core's exceptions. For record and text files, codeFor maps errno to
// an I/O code, messageFor gives that code its text, and raise throws the two as an IoError. For
// packing and unpacking, the StreamError factories build an exception and return it, so the throw
// is left to the caller; they take the system's wording from SystemErrorText, either inside the
// user's text or in the separate detail.
std::string messageFor(int code)
{
    switch (code) {
    case FileNotFound:
        return "File not found";
    case InvalidFilename:
        return "Invalid filename";
    case TooManyOpenFiles:
        return "Too many open files";
    case AccessDenied:
        return "File access denied";
    case ReadBeyondEnd:
        return "Read beyond end of file";
    case DiskFull:
        return "Disk full";
    case InvalidNumericInput:
        return "Invalid numeric input";
    default:
        // SharingViolation lands here too, so a file held elsewhere reads "I/O error 32".
        return "I/O error " + std::to_string(code);
    }
}

} // namespace

IoError::IoError(int code) : FileError(code, messageFor(code)) {}

int IoError::codeFor(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
        return FileNotFound;
    case ENOTDIR:
        return InvalidFilename;
    case EMFILE:
    case ENFILE:
        return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case NotRegularFile:
    case NotOwnFile:
        return AccessDenied;
    case EWOULDBLOCK:
        return SharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // past the size a file may grow to: no room for it either
        return DiskFull;
    default:
        // The base keeps raw errno values apart from the listed codes: on Linux EIO is 5, which
        // would read as AccessDenied without it, but becomes 1005.
        return UnlistedErrorBase + errnoValue;
    }
}

int IoError::codeFor(int errnoValue, const FilePath &file)
{
    // ENOENT alone does not tell a missing file from a missing folder, so the folder is looked up,
    // and only for this value. With the folder present the result stays FileNotFound.
    if (errnoValue == ENOENT && !file.folderExists())
        return InvalidFilename;
    return codeFor(errnoValue);
}

void IoError::raise(int errnoValue)
{
    throw IoError(codeFor(errnoValue));
}

void IoError::raise(int errnoValue, const FilePath &file)
{
    throw IoError(codeFor(errnoValue, file));
}

StreamError StreamError::cannotOpen(const FilePath &file, int errnoValue)
{
    return StreamError(StreamFault::CannotOpen,
                       "Cannot open file \"" + file.fullPath() + "\". " + SystemErrorText(errnoValue));
}

StreamError StreamError::cannotCreate(const FilePath &file, int errnoValue)
{
    return StreamError(StreamFault::CannotCreate,
                       "Cannot create file \"" + file.fullPath() + "\". " + SystemErrorText(errnoValue));
}

StreamError StreamError::notOwned(const FilePath &file, uid_t owner)
{
    const passwd *user = getpwuid(owner);
    // The name is copied at once because getpwuid returns storage that a later call may overwrite.
    // A uid without an account entry gives a null pointer and reads, for 1005, "user 1005".
    const std::string name = user && user->pw_name ? user->pw_name : "user " + std::to_string(owner);
    return StreamError(StreamFault::CannotOpen, "Cannot open file \"" + file.fullPath() +
                                                    "\". The file belongs to another user (" + name + ")");
}

StreamError StreamError::readFailed()
{
    return StreamError(StreamFault::ReadFailed, "Stream read error");
}

StreamError StreamError::writeFailed()
{
    return StreamError(StreamFault::WriteFailed, "Stream write error");
}

namespace {

// "<full path>: <the system's text>" for a failure with errnoValue, the file where it is known.
std::string streamFailureDetail(int errnoValue)
{
    const std::string file = TakeFailedFile(errnoValue);
    return (file.empty() ? "" : file + ": ") + SystemErrorText(errnoValue);
}

} // namespace

StreamError StreamError::readFailed(int errnoValue)
{
    return StreamError(StreamFault::ReadFailed, "Stream read error", streamFailureDetail(errnoValue));
}

StreamError StreamError::writeFailed(int errnoValue)
{
    return StreamError(StreamFault::WriteFailed, "Stream write error", streamFailureDetail(errnoValue));
}

StreamError StreamError::writeFailed(const FilePath &file, int errnoValue)
{
    // The caller names the file, so the result is dropped; the call is made only to take the
    // remembered name, which streamFailureDetail would otherwise look up.
    TakeFailedFile(errnoValue);
    return StreamError(StreamFault::WriteFailed, "Stream write error",
                       file.fullPath() + ": " + SystemErrorText(errnoValue));
}

StreamError StreamError::dataError()
{
    return StreamError(StreamFault::DataError, "data error");
}

std::string SystemErrorText(int errnoValue)
{
    // the system's texts for these, "Resource temporarily unavailable", "No such device" and "Too
    // many links", would not tell the user what is wrong
    if (errnoValue == EWOULDBLOCK)
        return "The file is in use by another process";
    if (errnoValue == NotRegularFile)
        return "Not a regular file";
    if (errnoValue == NotOwnFile)
        return "The name is held by a link or by another user's file";
    std::string text = std::strerror(errnoValue);
    // Callers put this text inside longer messages, so closing stops and line breaks go. The empty
    // test comes first because back() on an empty string is undefined.
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
