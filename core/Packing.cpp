// zlib packing and unpacking, between byte streams and between files.
#include "Packing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#ifdef QUENLO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

#include "Errors.h"

namespace {

void checkInit(int result)
{
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_OK) // a zlib that does not match its header: nothing the user can act on
        throw InternalError(InternalFault::ZlibMismatch);
}

// The Adler-32 value of the zlib wrapper, updated with size more bytes.
uint32_t adler32Of(uint32_t adler, const unsigned char *data, size_t size)
{
#ifdef QUENLO_HAVE_LIBDEFLATE
    return libdeflate_adler32(adler, data, size);
#else
    return static_cast<uint32_t>(adler32_z(adler, data, size));
#endif
}

// Raw deflate at level 1 with the default window, memory level and strategy: the data of a zlib
// stream at level 1, whose header and check value the Packer writes itself.
class Deflater {
  public:
    Deflater() { checkInit(deflateInit2(&m_stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)); }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// A zlib-wrapped inflate stream, never gzip or raw, that leaves the check value to its caller;
// or a copy of one.
class Inflater {
  public:
    Inflater()
    {
        checkInit(inflateInit(&m_stream));
        checkInit(inflateValidate(&m_stream, 0));
    }
    explicit Inflater(z_stream &original) { checkInit(inflateCopy(&m_stream, &original)); }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// The four bytes of a check value as the stream holds them, most significant first.
std::array<unsigned char, 4> checkBytes(uint32_t check)
{
    return {static_cast<unsigned char>(check >> 24), static_cast<unsigned char>(check >> 16),
            static_cast<unsigned char>(check >> 8), static_cast<unsigned char>(check)};
}

// Keeps in last the last four of the bytes seen so far, after size more.
void keepLast(std::array<unsigned char, 4> &last, const unsigned char *data, size_t size)
{
    const size_t fresh = std::min<size_t>(size, 4);
    std::memmove(last.data(), last.data() + fresh, 4 - fresh);
    std::memcpy(last.data() + 4 - fresh, data + size - fresh, fresh);
}

// True when all the data of a stream whose input ran out has been decoded and only (a tail of) its
// 4-byte check value is missing, the bytes of it that did arrive (the end of lastIn) being the
// first bytes of check, the Adler-32 value of the output: then the rest of check ends the stream.
// zlib tells the decoder's place no other way.
bool onlyCheckMissing(z_stream &stream, uint32_t check, const std::array<unsigned char, 4> &lastIn)
{
    const std::array<unsigned char, 4> trailer = checkBytes(check);
    for (unsigned present = 0; present < 4; ++present) {
        if (std::memcmp(lastIn.data() + 4 - present, trailer.data(), present) != 0)
            continue;
        // the decoder does not verify the check value: it ends exactly where it was complete
        Inflater trial(stream);
        z_stream &s = trial.stream();
        unsigned char out[256];
        s.next_in = const_cast<unsigned char *>(trailer.data() + present);
        s.avail_in = 4 - present;
        s.next_out = out;
        s.avail_out = sizeof(out);
        if (inflate(&s, Z_NO_FLUSH) == Z_STREAM_END && s.avail_in == 0)
            return true;
    }
    return false;
}

} // namespace

struct Packer::State {
    explicit State(ByteSink &to) : sink(to), out(PackOutputSize) {}

    // Writes the output gathered so far.
    void writeOut()
    {
        if (filled == 0)
            return;
        if (const int error = sink.write(out.data(), filled))
            throw StreamError::writeFailed(error);
        filled = 0;
    }

    // Runs deflate with flush until it returns done, writing the output as it fills.
    void deflateUntil(int flush, int done)
    {
        z_stream &stream = deflater.stream();
        int result = Z_OK;
        do {
            stream.next_out = out.data() + filled;
            stream.avail_out = static_cast<uInt>(out.size() - filled);
            // cannot fail: the stream is valid and every call brings input or output room
            result = deflate(&stream, flush);
            filled = out.size() - stream.avail_out;
            if (filled == out.size())
                writeOut();
        } while (flush == Z_FINISH ? result != done : stream.avail_in > 0);
    }

    ByteSink &sink;
    Deflater deflater;
    std::vector<unsigned char> out;
    size_t filled = 0;
    uint32_t check = 1; // Adler-32 of the data so far
};

Packer::Packer(ByteSink &sink) : m_state(std::make_unique<State>(sink))
{
    // the zlib header of a 32 KB window at level 1: deflate, window 2^15, level flags 0, FCHECK
    m_state->out[0] = 0x78;
    m_state->out[1] = 0x01;
    m_state->filled = 2;
}

Packer::~Packer() = default;

void Packer::add(const void *data, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    m_state->check = adler32Of(m_state->check, bytes, size);
    z_stream &stream = m_state->deflater.stream();
    constexpr size_t Most = size_t{1} << 30; // zlib counts input in unsigned int
    while (size > 0) {
        const size_t piece = std::min(size, Most);
        stream.next_in = const_cast<unsigned char *>(bytes);
        stream.avail_in = static_cast<uInt>(piece);
        m_state->deflateUntil(Z_NO_FLUSH, Z_OK);
        bytes += piece;
        size -= piece;
    }
}

void Packer::finish()
{
    State &state = *m_state;
    state.deflateUntil(Z_FINISH, Z_STREAM_END);
    if (state.out.size() - state.filled < 4)
        state.writeOut();
    const std::array<unsigned char, 4> trailer = checkBytes(state.check);
    std::memcpy(state.out.data() + state.filled, trailer.data(), trailer.size());
    state.filled += trailer.size();
    state.writeOut();
}

void Pack(ByteSource &source, ByteSink &sink)
{
    std::vector<unsigned char> in(PackInputSize);
    Packer packer(sink);
    size_t got = 0;
    do {
        if (const int error = source.read(in.data(), in.size(), got))
            throw StreamError::readFailed(error);
        packer.add(in.data(), got);
    } while (got == in.size());
    packer.finish();
}

namespace {
bool (*unpackStopped)() = nullptr;
} // namespace

void setUnpackStopCheck(bool (*stopped)())
{
    unpackStopped = stopped;
}

UnpackEnd Unpack(ByteSource &source, ByteSink &sink, size_t pieceSize)
{
    std::vector<unsigned char> in(UnpackInputSize);
    std::vector<unsigned char> out(pieceSize);
    Inflater inflater;
    z_stream &stream = inflater.stream();
    uint32_t check = 1;                    // Adler-32 of the output so far
    std::array<unsigned char, 4> lastIn{}; // the last four bytes the decoder took
    size_t filled = 0;
    const auto writeOut = [&] {
        check = adler32Of(check, out.data(), filled);
        if (filled == 0)
            return;
        if (const int error = sink.write(out.data(), filled))
            throw StreamError::writeFailed(error);
        filled = 0;
        if (unpackStopped && unpackStopped())
            throw UnpackStopped();
    };
    for (;;) {
        size_t got = 0;
        if (const int error = source.read(in.data(), in.size(), got))
            throw StreamError::readFailed(error);
        if (got == 0) {
            writeOut();
            return onlyCheckMissing(stream, check, lastIn) ? UnpackEnd::Whole : UnpackEnd::CutShort;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        int result = Z_OK;
        bool full = false;
        do {
            stream.next_out = out.data() + filled;
            stream.avail_out = static_cast<uInt>(out.size() - filled);
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR)
                return UnpackEnd::Damaged;
            filled = out.size() - stream.avail_out;
            full = stream.avail_out == 0;
            if (full)
                writeOut();
        } while (result != Z_STREAM_END && (stream.avail_in > 0 || full));
        keepLast(lastIn, in.data(), got - stream.avail_in);
        if (result == Z_STREAM_END) {
            // the decoder took the check value as the stream's last four bytes
            writeOut();
            return lastIn == checkBytes(check) ? UnpackEnd::Whole : UnpackEnd::Damaged;
        }
    }
}

FileHandle OpenStreamSource(const FilePath &file)
{
    FileHandle handle;
    if (const int error = handle.open(file, O_RDONLY))
        throw StreamError::cannotOpen(file, error);
    return handle;
}

namespace {

// Opens or creates the file and empties it, but only once it is locked: a file held elsewhere
// keeps its content.
FileHandle createDestination(const FilePath &file)
{
    FileHandle handle;
    if (const int error = handle.open(file, O_RDWR | O_CREAT))
        throw StreamError::cannotCreate(file, error);
    if (const int error = handle.truncate())
        throw StreamError::cannotCreate(file, error);
    return handle;
}

void closeDestination(FileHandle &destination)
{
    if (const int error = destination.close())
        throw StreamError::writeFailed(error);
}

} // namespace

void PackFile(const FilePath &source, const FilePath &destination)
{
    FileHandle in = OpenStreamSource(source);
    FileHandle out = createDestination(destination);
    Pack(in, out);
    closeDestination(out);
}

namespace {

// Writes to the destination, then hands the same bytes to copy.
class CopyingSink : public ByteSink {
  public:
    CopyingSink(ByteSink &destination, ByteSink *copy) : m_destination(destination), m_copy(copy) {}
    int write(const void *data, size_t size) override
    {
        if (const int error = m_destination.write(data, size))
            return error;
        return m_copy ? m_copy->write(data, size) : 0;
    }

  private:
    ByteSink &m_destination;
    ByteSink *m_copy;
};

bool unpackInto(ByteSource &in, FileRewrite &out, ByteSink *copy, size_t pieceSize,
                FileHandle *kept = nullptr)
{
    CopyingSink sink(out, copy);
    const UnpackEnd end = Unpack(in, sink, pieceSize);
    if (end == UnpackEnd::Damaged) {
        // the damage may be found only after some output, but no part of a damaged store is kept
        out.discard();
        throw StreamError::dataError();
    }
    if (const int error = kept ? out.finish(*kept) : out.finish())
        throw StreamError::writeFailed(error);
    return end == UnpackEnd::Whole;
}

bool unpackFile(const FilePath &source, const FilePath &destination, ByteSink *copy, size_t pieceSize)
{
    FileHandle in = OpenStreamSource(source);
    // written over its old content, which goes also when the unpacking fails
    FileRewrite out;
    if (const int error = out.open(destination))
        throw StreamError::cannotCreate(destination, error);
    return unpackInto(in, out, copy, pieceSize);
}

} // namespace

bool UnpackFile(const FilePath &source, const FilePath &destination)
{
    return unpackFile(source, destination, nullptr, UnpackOutputSize);
}

bool UnpackFile(const FilePath &source, const FilePath &destination, ByteSink &copy, size_t pieceSize)
{
    return unpackFile(source, destination, &copy, pieceSize);
}

bool UnpackFile(ByteSource &source, FileRewrite &destination, ByteSink &copy, size_t pieceSize,
                FileHandle *kept)
{
    return unpackInto(source, destination, &copy, pieceSize, kept);
}
