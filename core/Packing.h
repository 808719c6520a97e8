// Packing a file into one zlib stream at level 1 and unpacking it again.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>

#include "ByteStream.h"
#include "FileHandle.h"
#include "FilePath.h"

// Sizes of the pieces read and written.
constexpr size_t PackInputSize = 61440;
constexpr size_t PackOutputSize = 65536;
constexpr size_t UnpackInputSize = 65536;
constexpr size_t UnpackOutputSize = 61440;

// How an unpacked stream ended.
enum class UnpackEnd {
    Whole,    // the stream was read to its end, or cut only inside its check value after all its data
    CutShort, // the data ended before the stream did; what it held was written
    Damaged,  // not a valid zlib stream, or one that asks for a preset dictionary
};

// Packs the bytes handed to it, piece by piece, into one zlib stream at level 1 (default window,
// memory level and strategy; zlib wrapper), byte for byte the stream zlib's own deflate makes of
// them, and writes it to sink in pieces of up to 65536 bytes. Throws StreamError "Stream write
// error" when the sink fails.
class Packer {
  public:
    explicit Packer(ByteSink &sink);
    ~Packer();
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;

    // Packs the next size bytes of the data.
    void add(const void *data, size_t size);
    // Ends the stream and writes what is left of it.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Hands the bytes written to it to a packer.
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

// Reads source to its end in 61440-byte pieces and writes one finished zlib stream at level 1
// (as Packer) to sink in pieces of up to 65536 bytes. Throws StreamError: "Stream read error",
// "Stream write error".
void Pack(ByteSource &source, ByteSink &sink);

// Thrown by Unpack where its stop check asks it to end: the unpacking is no longer wanted.
struct UnpackStopped : std::exception {
    const char *what() const noexcept override { return "the unpacking was stopped"; }
};

// Asked by Unpack after each piece of output it writes; where it answers true, Unpack throws
// UnpackStopped. None by default (nullptr). The program sets one while it starts, so that a
// termination signal ends a long unpacking.
void setUnpackStopCheck(bool (*stopped)());

// Decodes the zlib stream in source, 65536 bytes of input at a time, writing the output to sink
// in pieces of pieceSize bytes as they fill, the last one shorter. The check value is verified
// as zlib verifies it. Bytes after the stream's end are not read. Throws StreamError for a failed
// read or write.
UnpackEnd Unpack(ByteSource &source, ByteSink &sink, size_t pieceSize = UnpackOutputSize);

// Compresses source into destination. Both files are locked while it runs (the source shared, the
// destination exclusively); the source is opened first. Throws StreamError with the user-visible text.
void PackFile(const FilePath &source, const FilePath &destination);

// Decompresses the zlib stream in source into destination, whose old content is written over and
// cut off, also when this fails. A stream that ends early writes what it decoded and returns
// false; true when the whole stream was read. A damaged stream leaves the destination empty and
// throws StreamError "data error". Throws StreamError.
bool UnpackFile(const FilePath &source, const FilePath &destination);

// As UnpackFile, with the output written in pieces of pieceSize bytes, each also handed to copy
// once the destination took it. A failure of copy is a failed write.
bool UnpackFile(const FilePath &source, const FilePath &destination, ByteSink &copy, size_t pieceSize);

// As UnpackFile, between files already open: the destination was opened for the rewrite and is
// finished here: cut, and closed or, with kept, handed there open (FileRewrite::finish(kept)).
bool UnpackFile(ByteSource &source, FileRewrite &destination, ByteSink &copy, size_t pieceSize,
                FileHandle *kept = nullptr);

// Opens a file to be packed or unpacked, read-only. Throws StreamError "Cannot open file".
FileHandle OpenStreamSource(const FilePath &file);
