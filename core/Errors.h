// The exceptions of the core, each carrying the exact text the user sees.
#pragma once

#include <stdexcept>
#include <string>

// A record or text file failure, by the system code of the message table.
class IoError : public std::runtime_error {
  public:
    explicit IoError(int code);
    int code() const { return m_code; }

    // The code for an errno value: 2 missing file, 3 missing folder, 4 too many open files,
    // 5 access denied, 32 held by another routine, 101 disk full; other values map to themselves.
    static int codeFor(int errnoValue);
    // As above for a failure on path: a missing file whose folder is missing too gives 3.
    static int codeFor(int errnoValue, const std::string &path);
    // Throws the IoError for errno value e.
    [[noreturn]] static void raise(int errnoValue);
    [[noreturn]] static void raise(int errnoValue, const std::string &path);

  private:
    int m_code;
};

// A failure of packing or unpacking the store.
class StreamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
