#pragma once
// WAV input and output for quiren-eq, written for untrusted files: every
// length in a header is checked against the bytes actually there, and a file
// that does not add up is refused with a one-line reason, never padded,
// truncated or read past.
//
// Read: RIFF and RF64 (with its ds64 chunk), PCM 8, 16, 24 and 32-bit
// integer and 32 and 64-bit float, plain or WAVE_FORMAT_EXTENSIBLE, mono or
// stereo. Other sample widths (12 or 20 bits, say) are refused, not guessed.
// Written: 32-bit float RIFF, through a temporary file beside the target with
// every write checked, renamed into place only when complete.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quiren::wav
{
constexpr int kMinRate = 8000, kMaxRate = 768000;

struct Format
{
    int channels = 0;
    int rate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    size_t dataOffset = 0; // where the samples start in the file
    uint64_t frames = 0;
};

// Parses and checks the header of a whole file held in memory. Returns an
// empty string on success, else the reason the file is refused.
std::string parseHeader(const uint8_t* bytes, size_t size, Format& format);

// Decodes frames [first, first + count) of channel c into out (as floats in
// -1 … 1 for integer data). The format must come from parseHeader on the
// same bytes.
void decode(const uint8_t* bytes, const Format& format, int channel, uint64_t first, size_t count, float* out) noexcept;

// The largest float WAV the writer can produce: RIFF sizes are 32-bit.
constexpr uint64_t kMaxRiffBytes = 0xFFFFFFFFull;
uint64_t floatWavBytes(int channels, uint64_t frames) noexcept;

// Writes a 32-bit float WAV to a temporary file in the target's directory;
// commit() renames it into place, and destruction without commit() removes
// it. Every failure throws std::runtime_error with a one-line message.
class FloatWavWriter
{
public:
    FloatWavWriter(const std::string& target, int channels, int rate, uint64_t frames);
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // Interleaved frames.
    void write(const float* interleaved, size_t frames);
    // Flushes, syncs and closes (each checked); the file stays temporary.
    void finish();
    // Renames the finished file onto the target.
    void commit();

private:
    void writeBytes(const void* data, size_t n);
    std::string target, temporary;
    int fd = -1;
    uint64_t framesExpected = 0, framesWritten = 0;
    int channels = 0;
    bool finished = false, committed = false;
    std::vector<unsigned char> pending;
};

// The same temporary-file discipline for a block of bytes (saved states).
class AtomicFile
{
public:
    AtomicFile(const std::string& target, const void* data, size_t size);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    void commit();

private:
    std::string target, temporary;
    bool committed = false;
};

// A one-line reason why path cannot be an output file ("" when it can):
// a directory, a name ending in '/', a missing parent directory.
std::string outputPathProblem(const std::string& path);
} // namespace quiren::wav
