// Byte streams that fail on purpose after a set number of bytes, to stage a failure at any byte
// of a reader or writer.
#pragma once

#include "ByteStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

// Keeps what is written to it. A write that reaches past limit bytes keeps the part that fits and
// fails with error.
class FailingSink : public ByteSink {
  public:
    explicit FailingSink(size_t limit, int error = ENOSPC) : m_limit(limit), m_error(error) {}

    int write(const void *data, size_t size) override
    {
        const size_t room = m_limit - std::min(m_limit, bytes.size());
        bytes.append(static_cast<const char *>(data), std::min(size, room));
        return size > room ? m_error : 0;
    }

    std::string bytes;

  private:
    size_t m_limit;
    int m_error;
};

// Hands out data. A read that reaches past limit bytes fails with error.
class FailingSource : public ByteSource {
  public:
    FailingSource(std::string data, size_t limit, int error = EIO)
        : m_data(std::move(data)), m_limit(limit), m_error(error)
    {
    }

    int read(void *out, size_t size, size_t &got) override
    {
        got = std::min(size, m_data.size() - m_position);
        if (m_position + got > m_limit)
            return m_error;
        std::memcpy(out, m_data.data() + m_position, got);
        m_position += got;
        return 0;
    }

  private:
    std::string m_data;
    size_t m_position = 0;
    size_t m_limit;
    int m_error;
};
