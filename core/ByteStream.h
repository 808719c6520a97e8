// Where the readers of the core take their bytes from and the writers put them: a file, or in
// tests a buffer that fails on purpose.
#pragma once

#include <cstddef>

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to size bytes and sets got to the number read; got < size only at the end of the
    // data. Returns 0, or the errno value of a failure.
    virtual int read(void *data, size_t size, size_t &got) = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes all size bytes. Returns 0, or the errno value of a failure, after which an unknown
    // part of the bytes may have been written.
    virtual int write(const void *data, size_t size) = 0;
};
