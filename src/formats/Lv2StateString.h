#pragma once
// The LV2 wrapper stores the processor's state as one string property,
// "<byte count>.<payload>" in JUCE's own base-64 alphabet, and decodes it on
// restore by allocating whatever the byte count says. A session file is
// outside data: three damaged characters in the count (a sign, an overflow, a
// count far beyond any real state) made the allocation throw out of the
// host's restore call and end the host. These checks run on the raw bytes the
// host hands over, before anything is decoded or allocated.
//
// Plain C++ with no JUCE, so the fuzz target can drive it directly.

#include <cstddef>
#include <cstdint>

namespace dorvieq::formats
{
// No state this plug-in writes comes near this (a clean state is tens of
// kilobytes); anything larger is damage or a foreign string.
constexpr std::size_t kMaxLv2StateBytes = 4u * 1024u * 1024u;

enum class Lv2StateStringFault
{
    none,
    empty,
    noCount,         // the text does not start with decimal digits
    countTooLarge,   // more than kMaxLv2StateBytes, or too many digits to read
    noSeparator,     // the digits are not followed by '.'
    badCharacter,    // a payload character outside the alphabet
    lengthMismatch,  // the payload does not carry exactly the counted bytes
};

struct Lv2StateStringCheck
{
    Lv2StateStringFault fault = Lv2StateStringFault::none;
    std::size_t byteCount = 0; // the decoded size, when fault is none
    bool ok() const noexcept { return fault == Lv2StateStringFault::none; }
};

// `data` holds `size` bytes as the host stored them; the text ends at the
// first NUL or at `size`, whichever comes first (the wrapper stores the NUL).
Lv2StateStringCheck checkLv2StateString(const char* data, std::size_t size) noexcept;

const char* describe(Lv2StateStringFault fault) noexcept;
} // namespace dorvieq::formats
