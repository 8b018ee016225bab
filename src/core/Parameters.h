#pragma once
// The 527 host parameters: their layout (built from tables), the value
// ranges with their custom mappings, and the text formats in both directions.
// The processor caches one raw-value pointer per parameter (CachedParams) so
// every thread reads them lock-free.

#include <juce_audio_processors/juce_audio_processors.h>

#include "base/Types.h"

namespace dorvieq
{
template <typename T, size_t N>
juce::StringArray choiceNames(const std::array<ChoiceEntry<T>, N>& table)
{
    juce::StringArray names;
    for (const auto& e : table)
        names.add(e.name);
    return names;
}

namespace params
{
constexpr int kNumParameters = 527;
constexpr int kBandParamsPerBand = 12;
constexpr int kKasaneParamsPerBand = 8;

// Suffixes of the two band families, in layout order.
constexpr const char* kBandSuffixes[kBandParamsPerBand] = { "on",   "type",  "freq",   "gain",   "q",      "slope",
                                                            "chan", "dynOn", "dynThr", "dynAtk", "dynRel", "dynRange" };
constexpr const char* kKasaneSuffixes[kKasaneParamsPerBand] = { "on", "type",  "freq",  "gain",
                                                                "q",  "slope", "color", "chan" };

juce::String bandId(int band, const char* suffix);   // band 1..24: "b7_freq"
juce::String kasaneId(int band, const char* suffix); // "kb7_freq"

// Plain choice lists (index = value).
juce::StringArray phaseModeNames();
juce::StringArray pultecLowFreqNames();
juce::StringArray pultecHighFreqNames();
juce::StringArray pultecAttenFreqNames();
juce::StringArray airToneNames();
juce::StringArray engineNames();
juce::StringArray textureNames();
juce::StringArray satDepthNames();
juce::StringArray satQualityNames();

// The four custom-mapped ranges and the skewed ones, shared with tests.
juce::NormalisableRange<float> freqRange();
juce::NormalisableRange<float> qRange();
juce::NormalisableRange<float> thresholdRange();
juce::NormalisableRange<float> outputRange();
juce::NormalisableRange<float> kbFreqRange();
juce::NormalisableRange<float> attackRange();
juce::NormalisableRange<float> releaseRange();
juce::NormalisableRange<float> kbQRange();

// Text formats: value -> text and text -> value.
juce::String hzToText(float v);
float textToHz(const juce::String& t);
juce::String dbToText(float v);
juce::String dbInfToText(float v);
float textToDbInf(const juce::String& t);
juce::String qToText(float v);
juce::String thresholdToText(float v);
float textToThreshold(const juce::String& t);
// The decimal number at the start of t after leading blanks, 0 when there is
// none. Only digits, a point, a sign and an exponent make a number ("nan",
// "inf", hexadecimal are none); a number too large for a float reads as the
// largest float of its sign, so the result is always finite.
float leadingNumber(const juce::String& t);
// Length in bytes of the decimal number at the very start of utf8 (no blanks
// skipped), 0 when there is none; value gets it (infinite when it overflows a
// double). Independent of the C locale.
size_t scanDecimal(const char* utf8, double& value) noexcept;
bool textToBypass(const juce::String& t);
bool textToDynamics(const juce::String& t);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace params

// One pointer to the framework's atomic raw value per parameter, looked up
// once by ID. Real units for floats, the index for choices, 0/1 for toggles.
struct CachedParams
{
    using P = std::atomic<float>*;
    P bypass {}, autoGain {}, amount {}, pultec {}, plLowFreq {}, plLowBoost {}, plLowAtten {}, plHighFreq {},
        plHighBoost {}, plHighQ {}, plAttenSel {}, plHighAtten {}, pultecUnity {}, output {}, phaseMode {}, airLevel {},
        airTone {}, tilt {}, engine {}, satMode {}, satMix {}, deEmph {}, satQuality {};

    struct Band
    {
        P on {}, type {}, freq {}, gain {}, q {}, slope {}, color {}, chan {}, dynOn {}, dynThr {}, dynAtk {},
            dynRel {}, dynRange {};
    };
    struct KasaneBand
    {
        P on {}, type {}, freq {}, gain {}, q {}, slope {}, color {}, chan {};
    };
    Band band[kNumBands];
    KasaneBand kasane[kNumBands];

    void lookUp(juce::AudioProcessorValueTreeState& apvts);
};

// trunc(raw) clamped to lo..hi; NaN reads as lo.
inline int truncClampParam(float raw, int lo, int hi) noexcept
{
    if (!(raw == raw) || raw <= (float) lo)
        return lo;
    if (raw >= (float) hi)
        return hi;
    return (int) raw;
}

// Relaxed read of a cached value; a missing parameter reads as 0.
inline float readParam(const std::atomic<float>* p) noexcept
{
    return p != nullptr ? p->load(std::memory_order_relaxed) : 0.0f;
}
} // namespace dorvieq
