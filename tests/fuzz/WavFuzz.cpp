// Fuzz target: the command-line tool's WAV reader. Any bytes as a file: an
// accepted header must describe samples that lie inside the file, and every
// one of them must decode.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quiren::wav::Format f;
    if (!quiren::wav::parseHeader(data, size, f).empty())
        return 0;
    const uint64_t frameBytes = (uint64_t) f.channels * (uint64_t) (f.bitsPerSample / 8);
    if (f.channels < 1 || f.channels > 2 || f.frames == 0 || f.dataOffset > size
        || f.frames > (size - f.dataOffset) / frameBytes)
        std::abort();
    std::vector<float> out((size_t) f.frames);
    for (int c = 0; c < f.channels; ++c)
        quiren::wav::decode(data, f, c, 0, (size_t) f.frames, out.data());
    return 0;
}
