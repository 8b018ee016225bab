#pragma once
// The enumerations every subsystem shares, and the choice tables that map a
// choice parameter's display index to them. A choice parameter stores the
// display index; everything past the parameter read works with these values.
// Header-only and free of JUCE, like everything in src/base.

#include <array>
#include <cmath>

namespace dorvieq
{
enum BandType : int
{
    BELL = 0,
    LOW_SHELF = 1,
    HIGH_SHELF = 2,
    LOW_CUT = 3,
    HIGH_CUT = 4,
    NOTCH = 5,
    TILT = 6,
    SWORD = 7,
    FLAT_TOP = 8,
    ALLPASS = 9,
    PASSIVE_LO = 10,
    PASSIVE_HI_BOOST = 11,
    PASSIVE_HI_CUT = 12,
    PUNCH_BELL = 13,
    PUNCH_LS = 14,
    PUNCH_HS = 15,
    BRIT_HP = 16,
    BRIT_LS = 17,
    BRIT_BELL = 18,
    FLAT_TILT = 19,
    BAND_PASS = 20
};
constexpr int kNumBandTypes = 21;

// Slope codes: the stored order is historical (12/24/48 came first), so the
// numeric value is not monotonic in steepness.
enum SlopeCode : int
{
    DB12 = 0,
    DB24 = 1,
    DB48 = 2,
    DB6 = 3,
    DB18 = 4,
    DB30 = 5,
    DB36 = 6,
    DB72 = 7,
    DB96 = 8,
    BRICKWALL = 9
};
constexpr int kNumSlopes = 10;

enum ChannelMode : int
{
    STEREO = 0,
    MID = 1,
    SIDE = 2,
    LEFT = 3,
    RIGHT = 4
};

template <typename T>
struct ChoiceEntry
{
    const char* name;
    T value;
};

inline constexpr std::array<ChoiceEntry<BandType>, 21> kBandTypeChoices { {
    { "Bell", BELL },
    { "Low Shelf", LOW_SHELF },
    { "Low Cut", LOW_CUT },
    { "High Shelf", HIGH_SHELF },
    { "High Cut", HIGH_CUT },
    { "Notch", NOTCH },
    { "Band Pass", BAND_PASS },
    { "Tilt Shelf", TILT },
    { "Flat Tilt", FLAT_TILT },
    { "Sword", SWORD },
    { "Flat Top", FLAT_TOP },
    { "Allpass", ALLPASS },
    { "Passive Lo", PASSIVE_LO },
    { "Passive Hi+", PASSIVE_HI_BOOST },
    { "Passive Hi-", PASSIVE_HI_CUT },
    { "Punch Bell", PUNCH_BELL },
    { "Punch LS", PUNCH_LS },
    { "Punch HS", PUNCH_HS },
    { "Brit HP", BRIT_HP },
    { "Brit LS", BRIT_LS },
    { "Brit Bell", BRIT_BELL },
} };

inline constexpr std::array<ChoiceEntry<int>, 10> kSlopeChoices { {
    { "6 dB/oct", DB6 },
    { "12 dB/oct", DB12 },
    { "18 dB/oct", DB18 },
    { "24 dB/oct", DB24 },
    { "30 dB/oct", DB30 },
    { "36 dB/oct", DB36 },
    { "48 dB/oct", DB48 },
    { "72 dB/oct", DB72 },
    { "96 dB/oct", DB96 },
    { "Brickwall", BRICKWALL },
} };

inline constexpr std::array<ChoiceEntry<ChannelMode>, 5> kChannelChoices { {
    { "Left", LEFT },
    { "Right", RIGHT },
    { "Stereo", STEREO },
    { "Mid", MID },
    { "Side", SIDE },
} };

// A raw choice value (the index as a float) to the table's enumeration value:
// truncated, clamped, looked up. NaN reads as index 0.
template <typename T, size_t N>
constexpr T choiceValue(const std::array<ChoiceEntry<T>, N>& table, float raw) noexcept
{
    int i = (raw == raw) ? (raw >= (float) N ? (int) N - 1 : (raw <= 0.0f ? 0 : (int) raw)) : 0;
    return table[(size_t) i].value;
}

// The 15 types that carry a gain: only these are scaled by the amount, fade in
// and out, and can have dynamics.
constexpr bool isGainBearing(int type) noexcept
{
    return !(type == LOW_CUT || type == HIGH_CUT || type == NOTCH || type == ALLPASS || type == BRIT_HP
             || type == BAND_PASS);
}

constexpr int kNumBands = 24;

// Band default frequencies (Hz), shared by the equaliser and KASANE bands.
constexpr std::array<float, kNumBands> kBandDefaultFreqs { 25,   32,   40,   50,   63,   80,    100,   125,
                                                           160,  200,  250,  315,  400,  500,   630,   800,
                                                           1000, 1600, 2500, 4000, 6300, 10000, 14000, 18000 };
} // namespace dorvieq
