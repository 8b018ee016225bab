/*
 * Turns WAV bytes already in memory into float samples, and puts output files in place only once
 * they are complete. For reading, parseHeader walks the chunks and fills a Format; decode then
 * computes sample addresses from that Format without checking again, so both must be given the
 * same bytes. For writing, FloatWavWriter and AtomicFile share the helpers below: an exclusive
 * temporary beside the target, a checked write loop, a checked sync and close, then a rename. The
 * rename happens only in commit(); destroying the object without it removes the temporary.
 */
#include "Wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace quiren::wav
{
namespace
{
uint16_t le16(const uint8_t* p) noexcept { return (uint16_t) (p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) noexcept
{
    // Each byte is widened before its shift: a plain p[3] << 24 would be done in int and overflow
    // from 0x80 up.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}
uint64_t le64(const uint8_t* p) noexcept { return (uint64_t) le32(p) | ((uint64_t) le32(p + 4) << 32); }
// Compares exactly four bytes, so short ids carry their padding, as in "fmt ". The caller must
// have four bytes at p.
bool is(const uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

void put16(std::vector<unsigned char>& v, uint32_t x)
{
    v.push_back((unsigned char) x);
    v.push_back((unsigned char) (x >> 8));
}
// Low half first, which together with put16 gives little-endian order on any host: 0x01020304
// becomes 04 03 02 01.
void put32(std::vector<unsigned char>& v, uint32_t x)
{
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}
void putId(std::vector<unsigned char>& v, const char* id) { v.insert(v.end(), id, id + 4); }

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
// The fixed tail of the KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT GUIDs.
constexpr uint8_t kGuidTail[14] = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71
};

std::string errnoText() { return std::strerror(errno); }

// Keeps the temporary in the target's own directory, because rename() cannot cross file systems.
// "out/mix.wav" becomes something like "out/.mix.wav.tmp-0a1b2c3d"; a target without a slash stays
// in the working directory.
std::string temporaryBeside(const std::string& target)
{
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device rd;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x", (unsigned) rd());
    return dir + "." + name + ".tmp-" + suffix;
}

int createExclusive(const std::string& path)
{
    // O_EXCL makes the open fail if the name already exists, so a clash in the random suffix is
    // reported rather than overwriting another file. The umask still narrows 0666.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void writeAll(int fd, const void* data, size_t n, const std::string& target)
{
    const auto* p = static_cast<const unsigned char*>(data);
    // write() may accept only part of the data, so p and n move on by what was taken until nothing
    // is left. With n = 0 no call is made.
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too; retrying it could loop forever. errno means
        // something only for a negative result.
        if (w <= 0)
            throw std::runtime_error("cannot write " + target + ": "
                                     + (w < 0 ? errnoText() : std::string("nothing written")));
        p += w;
        n -= (size_t) w;
    }
}

void syncAndClose(int& fd, const std::string& target)
{
    // A full disk may only show at the sync (delayed allocation) or the close.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    // The text is taken now because close() may overwrite errno.
    const std::string syncError = synced ? std::string() : errnoText();
    const int closed = ::close(fd);
    // Cleared whether or not close() succeeded, and before anything below can throw, so that the
    // owner's cleanup does not close a number that may by then belong to another file.
    fd = -1;
    if (!synced)
        throw std::runtime_error("cannot write " + target + ": " + syncError);
    if (closed != 0)
        throw std::runtime_error("cannot write " + target + ": " + errnoText());
}

void renameOnto(const std::string& temporary, const std::string& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot write " + target + ": " + errnoText());
}
} // namespace

// Walks the chunks from byte 12 and returns as soon as a valid data chunk is found; later chunks
// are not looked at. The fields of f are filled in along the way, so after a refusal f may be half
// set and must not be used.
std::string parseHeader(const uint8_t* b, size_t size, Format& f)
{
    f = {};
    if (size < 12)
        return "is too short to be a WAV file (" + std::to_string(size) + " bytes)";
    const bool rf64 = is(b, "RF64");
    if (!(is(b, "RIFF") || rf64) || !is(b + 8, "WAVE"))
        return "is not a readable WAV file (no RIFF/RF64 WAVE header)";
    uint64_t riffSize = le32(b + 4);
    // Only a claim beyond the file is refused here; extra bytes after the RIFF data are accepted.
    // The sum is 64-bit, so adding 8 cannot wrap.
    if (!rf64 && riffSize + 8 > size)
        return "is truncated: its RIFF header claims " + std::to_string(riffSize + 8) + " bytes, the file holds "
               + std::to_string(size);

    size_t pos = 12;
    bool haveFmt = false, haveDs64 = false;
    uint64_t ds64Data = 0;
    uint16_t tag = 0, blockAlign = 0;
    while (pos < size)
    {
        // Holds the subtraction for left below as well: past this point at least 8 bytes remain,
        // so left cannot underflow.
        if (size - pos < 8)
            return "is damaged: a chunk header is cut off at byte " + std::to_string(pos);
        const uint8_t* h = b + pos;
        uint64_t chunk = le32(h + 4);
        const size_t body = pos + 8;
        const size_t left = size - body;
        if (is(h, "data"))
        {
            if (!haveFmt)
                return "is damaged: the data chunk comes before the fmt chunk";
            // In RF64 an all-ones 32-bit size says that the real one is in ds64. Any other value
            // is used as it stands.
            if (rf64 && chunk == 0xFFFFFFFFull)
            {
                if (!haveDs64)
                    return "is damaged: an RF64 data chunk without a ds64 chunk";
                chunk = ds64Data;
            }
            if (chunk > left)
                return "is truncated: its data chunk claims " + std::to_string(chunk) + " bytes, the file holds "
                       + std::to_string(left) + " (refused rather than padded)";
            // blockAlign cannot be zero here: haveFmt is set only after blockAlign has matched at
            // least one channel of at least 8 bits.
            if (chunk % blockAlign != 0)
                return "is damaged: its data chunk of " + std::to_string(chunk) + " bytes is not a whole number of "
                       + std::to_string(blockAlign) + "-byte frames";
            if (chunk == 0)
                return "has no audio frames";
            f.dataOffset = body;
            f.frames = chunk / blockAlign;
            // The data must also lie inside the RIFF size. With the data body at byte 44 and 400
            // bytes of samples, the RIFF size must be at least 436.
            if (!rf64 && riffSize + 8 < body + chunk)
                return "is damaged: its RIFF size " + std::to_string(riffSize) + " ends before its data";
            return {};
        }
        if (chunk > left)
            return "is damaged: its '" + std::string((const char*) h, 4) + "' chunk claims " + std::to_string(chunk)
                   + " bytes, the file holds " + std::to_string(left);
        if (is(h, "ds64"))
        {
            // Requiring position 12 also rules out a second ds64 chunk. Of the 24 bytes demanded,
            // the first 16 are read: RIFF size, then data size.
            if (!rf64 || pos != 12 || chunk < 24)
                return "is damaged: a misplaced or short ds64 chunk";
            riffSize = le64(b + body);
            ds64Data = le64(b + body + 8);
            if (riffSize > (uint64_t) size || ds64Data > (uint64_t) size)
                return "is damaged: its RF64 sizes (" + std::to_string(riffSize) + ", " + std::to_string(ds64Data)
                       + " bytes) do not fit the file of " + std::to_string(size) + " bytes";
            haveDs64 = true;
        }
        else if (is(h, "fmt "))
        {
            if (haveFmt)
                return "is damaged: two fmt chunks";
            if (chunk < 16)
                return "is damaged: its fmt chunk has " + std::to_string(chunk) + " bytes, at least 16 are needed";
            const uint8_t* fmt = b + body;
            tag = le16(fmt);
            f.channels = le16(fmt + 2);
            const uint32_t rate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            f.bitsPerSample = le16(fmt + 14);
            if (tag == kExtensible)
            {
                // 40 bytes are the 16 basic ones, the 2-byte extension size and its 22 bytes. The
                // subtype compared below ends exactly there, at 26 + 14.
                if (chunk < 40 || le16(fmt + 16) < 22)
                    return "is damaged: its WAVE_FORMAT_EXTENSIBLE fmt chunk is too short";
                const int validBits = le16(fmt + 18);
                if (std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) != 0)
                    return "has an unsupported sample format (an unknown WAVE_FORMAT_EXTENSIBLE subtype)";
                // The first two bytes of the subtype hold the real format tag, so from here on an
                // extensible file is checked like a plain one.
                tag = le16(fmt + 24);
                // Zero valid bits is taken as "all of them". 24 valid bits in a 32-bit sample are
                // refused.
                if (validBits != 0 && validBits != f.bitsPerSample)
                    return "has " + std::to_string(validBits) + " valid bits in " + std::to_string(f.bitsPerSample)
                           + "-bit samples, which is not supported (8, 16, 24, 32-bit integer, 32 and 64-bit float "
                             "are)";
            }
            f.isFloat = tag == kFloat;
            if (tag != kPcm && tag != kFloat)
                return "has an unsupported sample format (tag " + std::to_string(tag)
                       + "; PCM and IEEE float are read)";
            const int bits = f.bitsPerSample;
            const bool supported =
                f.isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!supported)
                return "has " + std::to_string(bits) + "-bit " + (f.isFloat ? "float" : "integer")
                       + " samples, which are not supported (8, 16, 24, 32-bit integer, 32 and 64-bit float are)";
            if (f.channels < 1 || f.channels > 2)
                return "has " + std::to_string(f.channels) + " channels; mono and stereo are supported";
            if (rate < (uint32_t) kMinRate || rate > (uint32_t) kMaxRate)
                return "has an unsupported sample rate of " + std::to_string(rate) + " Hz (8000 to 768000 Hz are)";
            f.rate = (int) rate;
            // decode steps by channels times sample width, not by blockAlign, so the two must
            // agree: stereo 24-bit needs 2 * 24 / 8 = 6.
            if (blockAlign != f.channels * bits / 8)
                return "is damaged: its block alignment " + std::to_string(blockAlign) + " does not match "
                       + std::to_string(f.channels) + " channels of " + std::to_string(bits) + " bits";
            haveFmt = true;
        }
        else if (pos == 12 && rf64)
            return "is damaged: an RF64 file must start with a ds64 chunk";
        // Chunks are padded to an even length.
        pos = body + (size_t) chunk + (chunk & 1);
    }
    return haveFmt ? "is damaged: it has no data chunk" : "is damaged: it has no fmt chunk";
}

// Picks one channel out of the interleaved frames by starting at its sample and stepping a whole
// frame each time. The caller must keep channel below f.channels and first + count within
// f.frames. Integer samples are divided by half their range, so 16-bit -32768 gives -1 and 16384
// gives 0.5; 8-bit samples are unsigned with silence at 128. Float samples are not clamped.
void decode(const uint8_t* bytes, const Format& f, int channel, uint64_t first, size_t count, float* out) noexcept
{
    const size_t width = (size_t) f.bitsPerSample / 8;
    const size_t stride = width * (size_t) f.channels;
    const uint8_t* p = bytes + f.dataOffset + (size_t) first * stride + (size_t) channel * width;
    for (size_t i = 0; i < count; ++i, p += stride)
    {
        float v;
        if (f.isFloat && width == 4)
        {
            const uint32_t u = le32(p);
            std::memcpy(&v, &u, 4);
        }
        else if (f.isFloat)
        {
            const uint64_t u = le64(p);
            double d;
            std::memcpy(&d, &u, 8);
            v = (float) d;
        }
        else if (width == 1)
            v = ((int) p[0] - 128) / 128.0f;
        else if (width == 2)
            v = (int16_t) le16(p) / 32768.0f;
        else if (width == 3)
        {
            // The three bytes go into the top of the word so that the shift back down extends the
            // sign: FF FF FF becomes 0xFFFFFF00, then -1.
            const int32_t s =
                (int32_t) (((uint32_t) p[0] << 8) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 24)) >> 8;
            v = (float) s / 8388608.0f;
        }
        else
            v = (float) ((double) (int32_t) le32(p) / 2147483648.0);
        out[i] = v;
    }
}

uint64_t floatWavBytes(int channels, uint64_t frames) noexcept
{
    // RIFF header 12, fmt chunk 8 + 18, fact chunk 8 + 4, data header 8.
    return 58 + frames * (uint64_t) channels * 4;
}

FloatWavWriter::FloatWavWriter(const std::string& t, int ch, int rate, uint64_t frames)
    : target(t),
      framesExpected(frames),
      channels(ch)
{
    const uint64_t total = floatWavBytes(ch, frames);
    // The RIFF size leaves out its own id and size field, 8 bytes, so total - 8 is what has to
    // fit. 100 stereo frames make 858 bytes in all and a RIFF size of 850.
    if (total - 8 > kMaxRiffBytes)
        throw std::runtime_error("cannot write " + target + ": " + std::to_string(total)
                                 + " bytes is more than a WAV file can hold (4 GiB)");
    temporary = temporaryBeside(target);
    fd = createExclusive(temporary);
    if (fd < 0)
        throw std::runtime_error("cannot write " + target + ": " + errnoText());
    std::vector<unsigned char> h;
    const uint32_t dataBytes = (uint32_t) (frames * (uint64_t) ch * 4);
    putId(h, "RIFF");
    put32(h, (uint32_t) (total - 8));
    putId(h, "WAVE");
    putId(h, "fmt ");
    // 18 bytes are the 16 basic ones plus the extension size, written as 0 below. floatWavBytes
    // counts on this layout, so a change here must be made there too.
    put32(h, 18);
    put16(h, kFloat);
    put16(h, (uint32_t) ch);
    put32(h, (uint32_t) rate);
    put32(h, (uint32_t) rate * (uint32_t) ch * 4);
    put16(h, (uint32_t) ch * 4);
    put16(h, 32);
    put16(h, 0);
    putId(h, "fact");
    put32(h, 4);
    put32(h, (uint32_t) frames);
    putId(h, "data");
    put32(h, dataBytes);
    writeBytes(h.data(), h.size());
}

// Also covers a failed rename: committed is then still false, so the temporary goes. Bytes still
// in pending are dropped.
FloatWavWriter::~FloatWavWriter()
{
    if (fd >= 0)
        ::close(fd);
    if (!committed && !temporary.empty())
        ::unlink(temporary.c_str());
}

// Collects small pieces, down to a single sample, and writes them out once 1 MiB has gathered. The
// header passes through here too, so it may not reach the disk before finish().
void FloatWavWriter::writeBytes(const void* data, size_t n)
{
    pending.insert(pending.end(), static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + n);
    if (pending.size() >= (1u << 20))
    {
        writeAll(fd, pending.data(), pending.size(), target);
        pending.clear();
    }
}

void FloatWavWriter::write(const float* interleaved, size_t frames)
{
    // The header already states the frame count, so going past it is refused before any of these
    // samples is buffered.
    if (framesWritten + frames > framesExpected)
        throw std::runtime_error("cannot write " + target + ": more frames than announced");
    static_assert(sizeof(float) == 4);
    for (size_t i = 0; i < frames * (size_t) channels; ++i)
    {
        uint32_t u;
        std::memcpy(&u, &interleaved[i], 4);
        const unsigned char le[4] = { (unsigned char) u, (unsigned char) (u >> 8), (unsigned char) (u >> 16),
                                      (unsigned char) (u >> 24) };
        writeBytes(le, 4);
    }
    framesWritten += frames;
}

// A short count is an error as well, since the header would promise samples that are not there.
// Leaves fd at -1, so no write can follow.
void FloatWavWriter::finish()
{
    if (framesWritten != framesExpected)
        throw std::runtime_error("cannot write " + target + ": " + std::to_string(framesWritten) + " of "
                                 + std::to_string(framesExpected) + " frames written");
    writeAll(fd, pending.data(), pending.size(), target);
    pending.clear();
    syncAndClose(fd, target);
    finished = true;
}

void FloatWavWriter::commit()
{
    if (!finished)
        finish();
    renameOnto(temporary, target);
    committed = true;
}

// Writes, syncs and closes the whole block here, leaving only the rename to commit().
AtomicFile::AtomicFile(const std::string& t, const void* data, size_t size) : target(t)
{
    temporary = temporaryBeside(target);
    int fd = createExclusive(temporary);
    if (fd < 0)
        throw std::runtime_error("cannot write " + target + ": " + errnoText());
    // A constructor that throws never gets its destructor run, so the descriptor and the temporary
    // are cleaned up here. fd is already -1 if syncAndClose was what failed.
    try
    {
        writeAll(fd, data, size, target);
        syncAndClose(fd, target);
    }
    catch (...)
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        temporary.clear();
        throw;
    }
}

AtomicFile::~AtomicFile()
{
    if (!committed && !temporary.empty())
        ::unlink(temporary.c_str());
}

void AtomicFile::commit()
{
    renameOnto(temporary, target);
    committed = true;
}

std::string outputPathProblem(const std::string& path)
{
    if (path.empty())
        return "an empty output path";
    if (path.back() == '/')
        return path + " names a directory, not a file";
    struct stat st
    {
    };
    // A failing stat is no problem here, as the output need not exist yet.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return path + " is a directory";
    const auto slash = path.find_last_of('/');
    // "mix.wav" gives ".", "/mix.wav" gives "/" and "out/mix.wav" gives "out". Write permission is
    // not tested; that shows when the temporary is created.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "cannot write output " + path + ": no such directory";
    return {};
}
} // namespace quiren::wav
