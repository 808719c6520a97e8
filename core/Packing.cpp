// zlib packing and unpacking, between byte streams and between files.
#include "Packing.h"

#include <new>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "Errors.h"

namespace {

void checkInit(int result)
{
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_OK) // a zlib that does not match its header: nothing the user can act on
        throw std::runtime_error(zError(result));
}

// A zlib stream at level 1 with the default window, memory level and strategy; zlib wrapper.
class Deflater {
  public:
    Deflater() { checkInit(deflateInit(&m_stream, 1)); }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// A zlib-wrapped inflate stream, never gzip or raw; or a copy of one.
class Inflater {
  public:
    Inflater() { checkInit(inflateInit(&m_stream)); }
    explicit Inflater(z_stream &original) { checkInit(inflateCopy(&m_stream, &original)); }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream &stream() { return m_stream; }

  private:
    z_stream m_stream{};
};

// True when all the data of a stream whose input ran out has been decoded and only (a tail of) its
// 4-byte check value is missing: then the check value computed from the output, or its tail,
// ends the stream. zlib tells the decoder's place no other way.
bool onlyCheckMissing(z_stream &stream)
{
    const uLong check = stream.adler; // Adler-32 of the output so far
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(check >> 24), static_cast<unsigned char>(check >> 16),
        static_cast<unsigned char>(check >> 8), static_cast<unsigned char>(check)};
    for (unsigned present = 0; present < 4; ++present) {
        Inflater trial(stream);
        z_stream &s = trial.stream();
        unsigned char out[256];
        s.next_in = const_cast<unsigned char *>(trailer + present);
        s.avail_in = 4 - present;
        s.next_out = out;
        s.avail_out = sizeof(out);
        if (inflate(&s, Z_NO_FLUSH) == Z_STREAM_END)
            return true;
    }
    return false;
}

} // namespace

void Pack(ByteSource &source, ByteSink &sink)
{
    std::vector<unsigned char> in(PackInputSize);
    std::vector<unsigned char> out(PackOutputSize);
    Deflater deflater;
    z_stream &stream = deflater.stream();
    int flush = Z_NO_FLUSH;
    do {
        size_t got = 0;
        if (source.read(in.data(), in.size(), got) != 0)
            throw StreamError::readFailed();
        flush = got < in.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            // cannot fail: the stream is valid and every call brings input or output room
            deflate(&stream, flush);
            if (sink.write(out.data(), out.size() - stream.avail_out) != 0)
                throw StreamError::writeFailed();
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
}

UnpackEnd Unpack(ByteSource &source, ByteSink &sink)
{
    std::vector<unsigned char> in(UnpackInputSize);
    std::vector<unsigned char> out(UnpackOutputSize);
    Inflater inflater;
    z_stream &stream = inflater.stream();
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        size_t got = 0;
        if (source.read(in.data(), in.size(), got) != 0)
            throw StreamError::readFailed();
        if (got == 0)
            return onlyCheckMissing(stream) ? UnpackEnd::Whole : UnpackEnd::CutShort;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR)
                return UnpackEnd::Damaged;
            if (sink.write(out.data(), out.size() - stream.avail_out) != 0)
                throw StreamError::writeFailed();
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
    }
    return UnpackEnd::Whole;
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
    if (destination.close() != 0)
        throw StreamError::writeFailed();
}

} // namespace

void PackFile(const FilePath &source, const FilePath &destination)
{
    FileHandle in = OpenStreamSource(source);
    FileHandle out = createDestination(destination);
    Pack(in, out);
    closeDestination(out);
}

bool UnpackFile(const FilePath &source, const FilePath &destination)
{
    FileHandle in = OpenStreamSource(source);
    FileHandle out = createDestination(destination);
    const UnpackEnd end = Unpack(in, out);
    if (end == UnpackEnd::Damaged) {
        // the damage may be found only after some output, but no part of a damaged store is kept
        out.truncate();
        throw StreamError::dataError();
    }
    closeDestination(out);
    return end == UnpackEnd::Whole;
}
