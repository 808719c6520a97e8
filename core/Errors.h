// The core's failures: each carries the text the user sees and a code that tells failures apart.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <sys/types.h>

#include "ConstText.h"
#include "FilePath.h"

// Numbers of record and text file failures that have a text of their own; any other number n
// reads "I/O error n".
enum IoCode : int {
    FileNotFound = 2,
    InvalidFilename = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    SharingViolation = 32, // held by another routine; reads "I/O error 32"
    ReadBeyondEnd = 100,
    DiskFull = 101,
    InvalidNumericInput = 106,
};

// A system error without a code of its own is shown as I/O error UnlistedErrorBase + errno, a
// number no listed code can be mistaken for.
constexpr int UnlistedErrorBase = 1000;

// Base of the core's failures.
class FileError : public std::runtime_error {
  public:
    FileError(int code, const std::string &text) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

  private:
    int m_code;
};

// A record or text file failure; code() is its I/O error number.
class IoError : public FileError {
  public:
    explicit IoError(int code);

    // The code for an errno value: ENOENT 2, ENOTDIR 3, EMFILE and ENFILE 4, EACCES, EPERM, EROFS,
    // EISDIR, NotRegularFile and NotOwnFile 5, EWOULDBLOCK 32, ENOSPC, EDQUOT and EFBIG 101; any other value
    // e gives UnlistedErrorBase + e.
    static int codeFor(int errnoValue);
    // As above for a failure on file: a missing file whose folder is missing too gives 3.
    static int codeFor(int errnoValue, const FilePath &file);
    [[noreturn]] static void raise(int errnoValue);
    [[noreturn]] static void raise(int errnoValue, const FilePath &file);
};

enum class StreamFault { CannotOpen = 1, CannotCreate, ReadFailed, WriteFailed, DataError };

// A failure of packing or unpacking; code() is its StreamFault.
class StreamError : public FileError {
  public:
    // "Cannot open file "<full path>". <the system's text for errnoValue>"
    static StreamError cannotOpen(const FilePath &file, int errnoValue);
    // "Cannot create file "<full path>". <the system's text for errnoValue>"
    static StreamError cannotCreate(const FilePath &file, int errnoValue);
    // "Cannot open file "<full path>". The file belongs to another user (<login name, or user
    // <number>>)": one of the program's own names, held by a file that is not the user's.
    static StreamError notOwned(const FilePath &file, uid_t owner);
    static StreamError readFailed();  // "Stream read error"
    static StreamError writeFailed(); // "Stream write error"
    // The same for a read or write that failed with errnoValue: the text stays, and detail() keeps
    // the file (file, or the one whose FileHandle failed so last: TakeFailedFile) and the system's
    // text.
    static StreamError readFailed(int errnoValue);
    static StreamError writeFailed(int errnoValue);
    static StreamError writeFailed(const FilePath &file, int errnoValue);
    static StreamError dataError(); // "data error": a damaged stream

    StreamFault fault() const { return static_cast<StreamFault>(code()); }
    // What the user's text leaves out, for standard error and the log: "<full path>: <the system's
    // text>", or the system's text alone where the file is not known; empty where none was given.
    const std::string &detail() const { return m_detail; }

  private:
    StreamError(StreamFault fault, const std::string &text, std::string detail = {})
        : FileError(static_cast<int>(fault), text), m_detail(std::move(detail))
    {
    }
    std::string m_detail;
};

// The text of a fault of the program itself, and of any failure that is not one of the core's.
inline constexpr ConstText InternalErrorText{"Внутренняя ошибка программы"};

enum class InternalFault { ZlibMismatch = 1, RowOutOfRange, ColumnOutOfRange, NotAPermutation };

// A fault of the program itself, not of a file: a zlib library that does not match its header, a
// row or column outside the table, a reordering that is not a permutation. Nothing the user can
// act on, so the text says only that; code() is its InternalFault.
class InternalError : public FileError {
  public:
    explicit InternalError(InternalFault fault) : FileError(static_cast<int>(fault), InternalErrorText) {}

    InternalFault fault() const { return static_cast<InternalFault>(code()); }
};

// The system's description of an errno value, without the full stop and line break some texts end
// with; a file held by another routine, or one that is not a regular file, is said plainly.
std::string SystemErrorText(int errnoValue);
