#include "formats/Lv2StateString.h"

namespace dorvieq::formats
{
namespace
{
// JUCE's MemoryBlock::toBase64Encoding alphabet: '.', A-Z, a-z, 0-9, '+'.
bool inAlphabet(char c) noexcept
{
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

Lv2StateStringCheck checkLv2StateString(const char* data, std::size_t size) noexcept
{
    Lv2StateStringCheck result;
    auto fail = [&result](Lv2StateStringFault f)
    {
        result.fault = f;
        result.byteCount = 0;
        return result;
    };
    if (data == nullptr || size == 0 || data[0] == '\0')
        return fail(Lv2StateStringFault::empty);

    std::size_t end = 0;
    while (end < size && data[end] != '\0')
        ++end;

    // The count as the encoder writes it: plain decimal digits, no sign, no
    // blanks. Reading stops being meaningful past the cap, so a longer run of
    // digits is refused before it can overflow anything.
    std::size_t pos = 0, count = 0;
    while (pos < end && data[pos] >= '0' && data[pos] <= '9')
    {
        count = count * 10 + (std::size_t) (data[pos] - '0');
        if (count > kMaxLv2StateBytes)
            return fail(Lv2StateStringFault::countTooLarge);
        ++pos;
    }
    if (pos == 0)
        return fail(Lv2StateStringFault::noCount);
    if (pos == end || data[pos] != '.')
        return fail(Lv2StateStringFault::noSeparator);
    ++pos;

    for (std::size_t i = pos; i < end; ++i)
        if (!inAlphabet(data[i]))
            return fail(Lv2StateStringFault::badCharacter);

    // Six bits a character, the last one padded: exactly ceil(8 * count / 6).
    const std::size_t expected = (count * 8 + 5) / 6;
    if (end - pos != expected)
        return fail(Lv2StateStringFault::lengthMismatch);

    result.byteCount = count;
    return result;
}

const char* describe(Lv2StateStringFault fault) noexcept
{
    switch (fault)
    {
        case Lv2StateStringFault::none: return "well formed";
        case Lv2StateStringFault::empty: return "empty";
        case Lv2StateStringFault::noCount: return "no byte count";
        case Lv2StateStringFault::countTooLarge: return "byte count too large";
        case Lv2StateStringFault::noSeparator: return "no '.' after the byte count";
        case Lv2StateStringFault::badCharacter: return "character outside the alphabet";
        case Lv2StateStringFault::lengthMismatch: return "payload length differs from the byte count";
    }
    return "unknown";
}
} // namespace dorvieq::formats
