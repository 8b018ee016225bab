// Fuzz target: the LV2 state string layer, the text a host hands back from a
// session file. Any bytes go through the entry layer's check; what it accepts
// is decoded exactly as the framework's wrapper decodes it and read by the
// state reader. The check must never accept a string whose decoding differs
// from its own byte count (that decoding is where a damaged count used to
// allocate without bound), and must accept every string the encoder writes.
#include <cstdint>
#include <cstdlib>

#include "core/StateReader.h"
#include "formats/Lv2StateString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t) 1 << 24)
        return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const auto check = dorvieq::formats::checkLv2StateString(text, size);
    if (check.ok())
    {
        if (check.byteCount > dorvieq::formats::kMaxLv2StateBytes)
            std::abort();
        // As the wrapper does: the text up to its first NUL, then the decoder.
        juce::MemoryBlock block;
        block.fromBase64Encoding(juce::String(text, size));
        if (block.getSize() != check.byteCount)
            std::abort();
        (void) dorvieq::state::parseStateBlock(block.getData(), (int) block.getSize());
    }

    // The same bytes as a state block: the string the wrapper would store for
    // them must pass.
    if (size <= dorvieq::formats::kMaxLv2StateBytes)
    {
        const auto stored = juce::MemoryBlock(data, size).toBase64Encoding().toStdString();
        const auto again = dorvieq::formats::checkLv2StateString(stored.c_str(), stored.size() + 1);
        if (!again.ok() || again.byteCount != size)
            std::abort();
    }
    return 0;
}
