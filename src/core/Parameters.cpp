/*
 * Builds the plug-in's parameters from constant tables, sets how their values map to 0..1
 * positions and to text, and later finds where the live values are stored. createParameterLayout
 * walks the tables in a fixed order and makeParameter turns each row into a framework parameter,
 * wrapping its range so that non-finite input falls back to the default. Texts typed by the user
 * or sent by a host pass through the parsers, which share scanDecimal, so numbers read the same
 * whatever the system's locale. CachedParams::lookUp runs on a tree that already holds these
 * parameters and relies on the same id builders, so ids in the tables and in lookUp must agree.
 */
#include "core/Parameters.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace dorvieq::params
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;

enum class Kind
{
    Float,
    Choice,
    Toggle
};
// Selects the pair of text functions a parameter gets. Framework on a Float row keeps the
// framework's display but still parses with leadingNumber. Bypass and Dynamics are acted on only
// in the Toggle branch of makeParameter.
enum class Fmt
{
    Framework,
    Hz,
    Db,
    DbInf,
    Q,
    Threshold,
    Ms,
    Percent1,
    Percent0,
    Bypass,
    Dynamics
};

// One row of the layout; the ranges and lists are produced on demand so the
// rows stay a plain table.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // Called for Float rows only, so it may be null for the other kinds but must be set there. In
    // the same way choices is called for Choice rows only.
    Range (*range)();
    juce::StringArray (*choices)();
    // In the parameter's own units: above 0.5 means on for a toggle, and for a choice it is the
    // display index. The channel default 2 is therefore "Stereo", which choiceValue turns into
    // STEREO, numeric value 0.
    float def;
    Fmt fmt;
};

Range linear(float a, float b, float step) { return Range(a, b, step); }
Range outputGainRange() { return outputRange(); }
Range amountRange() { return linear(0.0f, 200.0f, 1.0f); }
Range knobRange() { return linear(0.0f, 10.0f, 0.01f); }
Range gainRange() { return linear(-30.0f, 30.0f, 0.01f); }
Range percentRange() { return linear(0.0f, 100.0f, 0.1f); }
Range tiltRange() { return linear(-6.0f, 6.0f, 0.1f); }
Range kbGainRange() { return linear(0.0f, 12.0f, 0.1f); }
juce::StringArray bandTypeNames() { return choiceNames(kBandTypeChoices); }
juce::StringArray slopeNames() { return choiceNames(kSlopeChoices); }
juce::StringArray channelNames() { return choiceNames(kChannelChoices); }

// Row order becomes parameter order in the layout, and hosts may address parameters by index.
// These 14 rows take indices 0 to 13, so b1_on is 14 and b2_freq is 14 + 12 + 2 = 28. Inserting a
// row here would shift everything behind it.
constexpr Row kGlobalHead[] = {
    { "bypass", "Bypass", Kind::Toggle, nullptr, nullptr, 0, Fmt::Bypass },
    { "phaseMode", "Phase Mode", Kind::Choice, nullptr, phaseModeNames, 0, Fmt::Framework },
    { "autoGain", "Auto Gain", Kind::Toggle, nullptr, nullptr, 0, Fmt::Framework },
    { "output", "Output", Kind::Float, outputGainRange, nullptr, 0, Fmt::DbInf },
    { "amount", "Amount", Kind::Float, amountRange, nullptr, 100, Fmt::Percent0 },
    { "pultec", "Pultec", Kind::Toggle, nullptr, nullptr, 0, Fmt::Framework },
    { "plLowFreq", "Pultec Low Freq", Kind::Choice, nullptr, pultecLowFreqNames, 1, Fmt::Framework },
    { "plLowBoost", "Pultec Low Boost", Kind::Float, knobRange, nullptr, 0, Fmt::Framework },
    { "plLowAtten", "Pultec Low Atten", Kind::Float, knobRange, nullptr, 0, Fmt::Framework },
    { "plHighFreq", "Pultec High Freq", Kind::Choice, nullptr, pultecHighFreqNames, 3, Fmt::Framework },
    { "plHighBoost", "Pultec High Boost", Kind::Float, knobRange, nullptr, 0, Fmt::Framework },
    { "plHighQ", "Pultec Bandwidth", Kind::Float, knobRange, nullptr, 0, Fmt::Framework },
    { "plAttenSel", "Pultec Atten Sel", Kind::Choice, nullptr, pultecAttenFreqNames, 1, Fmt::Framework },
    { "plHighAtten", "Pultec High Atten", Kind::Float, knobRange, nullptr, 0, Fmt::Framework },
};

// Band rows: id and name are suffixes; the default of `freq` is per band (def < 0 marks it).
constexpr Row kBandRows[] = {
    { "on", "On", Kind::Toggle, nullptr, nullptr, 0, Fmt::Framework },
    { "type", "Type", Kind::Choice, nullptr, bandTypeNames, 0, Fmt::Framework },
    { "freq", "Freq", Kind::Float, freqRange, nullptr, -1, Fmt::Hz },
    { "gain", "Gain", Kind::Float, gainRange, nullptr, 0, Fmt::Db },
    { "q", "Q", Kind::Float, qRange, nullptr, 1, Fmt::Q },
    { "slope", "Slope", Kind::Choice, nullptr, slopeNames, 1, Fmt::Framework },
    { "chan", "Channel", Kind::Choice, nullptr, channelNames, 2, Fmt::Framework },
    { "dynOn", "Dyn On", Kind::Toggle, nullptr, nullptr, 1, Fmt::Dynamics },
    { "dynThr", "Dyn Threshold", Kind::Float, thresholdRange, nullptr, 0.6f, Fmt::Threshold },
    { "dynAtk", "Dyn Attack", Kind::Float, attackRange, nullptr, 12.4f, Fmt::Ms },
    { "dynRel", "Dyn Release", Kind::Float, releaseRange, nullptr, 128.7f, Fmt::Ms },
    { "dynRange", "Dyn Range", Kind::Float, gainRange, nullptr, 0, Fmt::Db },
};

constexpr Row kGlobalMiddle[] = {
    { "airLevel", "Air", Kind::Float, percentRange, nullptr, 0, Fmt::Percent1 },
    { "airTone", "Air Tone", Kind::Choice, nullptr, airToneNames, 1, Fmt::Framework },
    { "tilt", "Tilt", Kind::Float, tiltRange, nullptr, 0, Fmt::Db },
    { "engine", "Engine", Kind::Choice, nullptr, engineNames, 0, Fmt::Framework },
};

// Added in a pass of its own after kGlobalMiddle, not with kBandRows, so the twelve-per-band
// numbering of the rows above stays as it is. Only the kind, choices and format are taken from
// this row; id, name and default are given at the call.
constexpr Row kColorRow = { "color", "Texture", Kind::Choice, nullptr, textureNames, 0, Fmt::Framework };

// Same suffix scheme as kBandRows, with "kb" ids. The gain range starts at 0, so these bands
// cannot be set to cut, and there are no dynamics rows.
constexpr Row kKasaneRows[] = {
    { "on", "On", Kind::Toggle, nullptr, nullptr, 0, Fmt::Framework },
    { "type", "Type", Kind::Choice, nullptr, bandTypeNames, 0, Fmt::Framework },
    { "freq", "Freq", Kind::Float, kbFreqRange, nullptr, -1, Fmt::Hz },
    { "gain", "Gain", Kind::Float, kbGainRange, nullptr, 0, Fmt::Db },
    { "q", "Q", Kind::Float, kbQRange, nullptr, 1, Fmt::Q },
    { "slope", "Slope", Kind::Choice, nullptr, slopeNames, 1, Fmt::Framework },
    { "color", "Texture", Kind::Choice, nullptr, textureNames, 0, Fmt::Framework },
    { "chan", "Channel", Kind::Choice, nullptr, channelNames, 2, Fmt::Framework },
};

constexpr Row kGlobalTail[] = {
    { "satMode", "Sat Depth", Kind::Choice, nullptr, satDepthNames, 0, Fmt::Framework },
    { "satMix", "Dry/Wet", Kind::Float, percentRange, nullptr, 0, Fmt::Percent1 },
    { "deEmph", "De-Emphasis", Kind::Toggle, nullptr, nullptr, 0, Fmt::Framework },
    { "satQuality", "Sat Quality", Kind::Choice, nullptr, satQualityNames, 0, Fmt::Framework },
    { "pultecUnity", "Pultec Unity Gain", Kind::Toggle, nullptr, nullptr, 1, Fmt::Framework },
};

juce::String fixed(double v, int decimals) { return juce::String(v, decimals); }

// The single-precision mappings are not exact inverses: the position
// computed for a value v can map back to a value a few float steps from v,
// so a state saved, loaded and saved again would change. Among the positions
// next to p, take one that maps back to v exactly when there is one.
float exactPosition(const Range& r, float v, float p)
{
    // Follows a position back to the value it would give, snapping included. A v that is off the
    // range's step grid can never match, so for such a value the search below ends with the
    // original p.
    const auto back = [&r](float q) { return r.snapToLegalValue(r.convertFrom0to1(q)); };
    if (back(p) == v)
        return p;
    float below = p, above = p;
    // Looks at up to eight float steps on each side, the nearest first and the upper one before
    // the lower. nextafter stops at its target, so the candidates never leave 0..1 even when p
    // starts at an end.
    for (int k = 0; k < 8; ++k)
    {
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1.0f);
        if (back(above) == v)
            return above;
        if (back(below) == v)
            return below;
    }
    return p;
}

// The same mapping as inner, except that a non-finite value or position
// (from a host, a text, a state) maps to the parameter's default: no
// parameter ever holds NaN or an infinity. The framework applies the snapping
// function on every conversion in both directions, which makes it the one
// place that sees every value. Interval and skew are copied for hosts and
// the page, which read them.
Range finiteRange(const Range& inner, float def)
{
    // Snapped once here, so the fallback is itself a legal value. The lambdas below hold it and
    // inner by copy because the returned range outlives both arguments.
    const float safeDef = inner.snapToLegalValue(def);
    Range r(
        inner.start, inner.end,
        [inner, safeDef](float, float, float p) { return std::isfinite(p) ? inner.convertFrom0to1(p) : safeDef; },
        [inner, safeDef](float, float, float v)
        {
            if (!std::isfinite(v))
                v = safeDef;
            const float p = inner.convertTo0to1(v);
            // A negative frequency shows the other case: -5 Hz needs the log of -0.5, which is
            // NaN, so the code goes on to snap it to 10 Hz and gets position 0.
            if (std::isfinite(p))
                return exactPosition(inner, v, p);
            // Below a logarithmic range's start the mapping has no value.
            const float snapped = inner.convertTo0to1(inner.snapToLegalValue(v));
            return std::isfinite(snapped) ? snapped : inner.convertTo0to1(safeDef);
        },
        [inner, safeDef](float, float, float v) { return std::isfinite(v) ? inner.snapToLegalValue(v) : safeDef; });
    // The framework uses the conversion functions whenever they are set, so these three fields
    // describe the range to readers without changing the mapping.
    r.interval = inner.interval;
    r.skew = inner.skew;
    r.symmetricSkew = inner.symmetricSkew;
    return r;
}

// The framework's choice and toggle parameters build their ranges
// themselves; these give them the same finite guard.
class ChoiceParameter : public juce::AudioParameterChoice
{
public:
    // The base class is complete before guarded is initialised, and the qualified call asks for
    // the base's own range. An unqualified call would reach the override below and return guarded
    // before it exists.
    ChoiceParameter(const juce::ParameterID& id, const juce::String& name, const juce::StringArray& choices, int def)
        : juce::AudioParameterChoice(id, name, choices, def),
          guarded(finiteRange(juce::AudioParameterChoice::getNormalisableRange(), (float) def))
    {
    }
    // The framework's conversions fetch the range through this virtual function, which is how the
    // guard takes effect. It returns a reference, so the range has to be a member and not a
    // temporary.
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guarded; }

private:
    const juce::NormalisableRange<float> guarded;
};

class ToggleParameter : public juce::AudioParameterBool
{
public:
    ToggleParameter(const juce::ParameterID& id, const juce::String& name, bool def,
                    const juce::AudioParameterBoolAttributes& attributes)
        : juce::AudioParameterBool(id, name, def, attributes),
          guarded(finiteRange(juce::AudioParameterBool::getNormalisableRange(), def ? 1.0f : 0.0f))
    {
    }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guarded; }
    // The framework keeps whatever float a host sends a toggle (NaN too) and
    // reports it back; a toggle's position is its state, 0 or 1.
    float getValue() const override { return get() ? 1.0f : 0.0f; }

private:
    const juce::NormalisableRange<float> guarded;
};

juce::AudioParameterFloatAttributes floatAttributes(Fmt fmt)
{
    using A = juce::AudioParameterFloatAttributes;
    // Reads the number in front and ignores what follows, so the displayed "-3.50 dB" comes back
    // as -3.5. Formats with words or a multiplier need their own parser instead.
    auto num = [](const juce::String& t) { return leadingNumber(t); };
    switch (fmt)
    {
        case Fmt::Hz:
            return A()
                .withStringFromValueFunction([](float v, int) { return hzToText(v); })
                .withValueFromStringFunction(textToHz);
        case Fmt::Db:
            return A()
                .withStringFromValueFunction([](float v, int) { return dbToText(v); })
                .withValueFromStringFunction(num);
        case Fmt::DbInf:
            return A()
                .withStringFromValueFunction([](float v, int) { return dbInfToText(v); })
                .withValueFromStringFunction(textToDbInf);
        case Fmt::Q:
            return A()
                .withStringFromValueFunction([](float v, int) { return qToText(v); })
                .withValueFromStringFunction(num);
        case Fmt::Threshold:
            return A()
                .withStringFromValueFunction([](float v, int) { return thresholdToText(v); })
                .withValueFromStringFunction(textToThreshold);
        case Fmt::Ms:
            return A()
                .withStringFromValueFunction([](float v, int) { return fixed(v, 1) + " ms"; })
                .withValueFromStringFunction(num);
        case Fmt::Percent1:
            return A()
                .withStringFromValueFunction([](float v, int) { return fixed(v, 1) + " %"; })
                .withValueFromStringFunction(num);
        case Fmt::Percent0:
            return A()
                .withStringFromValueFunction([](float v, int) { return juce::String(juce::roundToInt(v)) + " %"; })
                .withValueFromStringFunction(num);
        default:
            return A().withValueFromStringFunction(num);
    }
}

// Id, name and default come separately from the row because band rows hold only suffixes and may
// carry the -1 marker, which the caller must have replaced by then.
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const Row& row, const juce::String& id,
                                                          const juce::String& name, float def)
{
    // The second member is the framework's version hint, the same for all parameters made here.
    const juce::ParameterID pid { id, 1 };
    switch (row.kind)
    {
        case Kind::Toggle:
        {
            // Toggles of any other format keep these untouched attributes, and with them the
            // framework's own texts.
            juce::AudioParameterBoolAttributes attrs;
            if (row.fmt == Fmt::Bypass)
                attrs = attrs
                            .withStringFromValueFunction([](bool on, int)
                                                         { return juce::String(on ? "Bypassed" : "Not Bypassed"); })
                            .withValueFromStringFunction(textToBypass);
            else if (row.fmt == Fmt::Dynamics)
                attrs =
                    attrs
                        .withStringFromValueFunction(
                            [](bool on, int) { return juce::String(on ? "Dynamics Enabled" : "Dynamics Disabled"); })
                        .withValueFromStringFunction(textToDynamics);
            return std::make_unique<ToggleParameter>(pid, name, def > 0.5f, attrs);
        }
        case Kind::Choice:
            return std::make_unique<ChoiceParameter>(pid, name, row.choices(), (int) def);
        case Kind::Float:
        default:
            return std::make_unique<juce::AudioParameterFloat>(pid, name, finiteRange(row.range(), def), def,
                                                               floatAttributes(row.fmt));
    }
}

void addRows(Layout& layout, const Row* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        layout.add(makeParameter(rows[i], rows[i].id, rows[i].name, rows[i].def));
}

// Power-law skew that puts `centre` at p = 0.5.
Range skewed(float start, float end, float centre)
{
    Range r(start, end);
    // The framework solves for the exponent that takes the centre's share of the span to one half.
    // For 800 in 20..20000 the share is 780 / 19980 = 0.039 and the skew about 0.214. The centre
    // must lie strictly between start and end.
    r.setSkewForCentre(centre);
    return r;
}
} // namespace

// Bands count from 1 in ids: bandId(3, "freq") gives "b3_freq". Arrays count from 0, hence the n -
// 1 wherever both are used.
juce::String bandId(int band, const char* suffix) { return "b" + juce::String(band) + "_" + suffix; }
juce::String kasaneId(int band, const char* suffix) { return "kb" + juce::String(band) + "_" + suffix; }

// In this and the following lists an entry's position is the parameter's value. Reordering or
// inserting in the middle would make a stored index select something else, and changing the length
// moves the 0..1 position of the entries.
juce::StringArray phaseModeNames()
{
    return { "Zero Latency", "Natural Phase", "Linear Phase", "Quiren (Cut/Boost LP)" };
}
juce::StringArray pultecLowFreqNames() { return { "20 CPS", "30 CPS", "60 CPS", "100 CPS" }; }
juce::StringArray pultecHighFreqNames() { return { "3 KCS", "4 KCS", "5 KCS", "8 KCS", "10 KCS", "12 KCS", "16 KCS" }; }
juce::StringArray pultecAttenFreqNames() { return { "5 KCS", "10 KCS", "20 KCS" }; }
juce::StringArray airToneNames() { return { "Sheen 12k", "Air 20k", "Silk 32k" }; }
juce::StringArray engineNames() { return { "EQ", "Saturation" }; }
juce::StringArray textureNames() { return { "Clean", "Warm", "Glow", "Silk", "Grit", "Edge" }; }
juce::StringArray satDepthNames() { return { "Soft", "Mid", "Deep" }; }
juce::StringArray satQualityNames() { return { "Normal", "Good", "Best" }; }

// The custom mappings are evaluated in single precision on purpose: hosts and
// the page see exactly these float values at the anchor points.
Range freqRange()
{
    // Equal steps in p are equal frequency ratios: p = 0.5 gives 10 * sqrt(3000), about 548 Hz,
    // and 1000 Hz sits at ln(100) / ln(3000), about 0.575.
    return Range(
        10.0f, 30000.0f, [](float, float, float p) { return 10.0f * std::pow(3000.0f, p); },
        [](float, float, float v) { return std::log(v / 10.0f) / std::log(3000.0f); });
}

Range qRange()
{
    // 1600 is 40 / 0.025, and its square root is 40, so the default Q of 1 lands on p = 0.5.
    return Range(
        0.025f, 40.0f, [](float, float, float p) { return 0.025f * std::pow(1600.0f, p); },
        [](float, float, float v) { return std::log(v / 0.025f) / std::log(1600.0f); });
}

// Piecewise linear: the bottom 10 % covers -90..-72 dB, the next 10 % -72..-48,
// the rest -48..0; the very top is the automatic threshold (0.6).
// The threshold's top position is "Auto" (stored as 0.6 dB); the positions
// just below it are 0 dB, where the -48..0 dB segment would otherwise reach
// 0 only at the top and "Auto" would swallow every threshold from -0.0001 up.
constexpr float kThresholdAutoFrom = 0.999999f, kThresholdZeroFrom = 0.999997f, kThresholdZero = 0.999998f;

Range thresholdRange()
{
    return Range(
        -90.0f, 0.6f,
        [](float, float, float p)
        {
            // The two top positions are tested first, since the last segment would otherwise claim
            // them and return values just below 0 dB.
            if (p >= kThresholdAutoFrom)
                return 0.6f;
            if (p >= kThresholdZeroFrom)
                return 0.0f; // a sliver just under "Auto", so that 0 dB itself is a threshold
            // The segments meet without a jump: both formulas give -72 at p = 0.1, and both give
            // -48 at p = 0.2.
            if (p <= 0.1f)
                return 180.0f * p - 90.0f;
            if (p <= 0.2f)
                return 240.0f * (p - 0.1f) - 72.0f;
            return 60.0f * (p - 0.2f) - 48.0f;
        },
        [](float, float, float v)
        {
            // Halfway between 0 and 0.6 dB, so values in the gap go to the nearer of the two
            // settings: 0.2 reads as 0 dB and 0.4 as "Auto". thresholdToText splits at the same
            // point.
            if (v > 0.3f)
                return 1.0f;
            // The position returned lies between kThresholdZeroFrom and kThresholdAutoFrom, so it
            // converts back to exactly 0 dB.
            if (v >= -1e-4f)
                return kThresholdZero;
            if (v <= -72.0f)
                return (v + 90.0f) / 180.0f;
            if (v <= -48.0f)
                return (v + 72.0f) / 240.0f + 0.1f;
            // A threshold of -18 dB gives 30 / 60 + 0.2 = 0.7, and the forward mapping returns 60
            // * 0.5 - 48 = -18.
            return (v + 48.0f) / 60.0f + 0.2f;
        });
}

// Logarithmic fade to -inf below -21.6 dB, linear in dB above.
Range outputRange()
{
    return Range(
        -120.0f, 36.0f,
        [](float, float, float p)
        {
            // log10(0) is minus infinity, so the bottom needs its own case.
            if (p <= 0.0f)
                return -120.0f;
            // At p = 0.02 this is 40 * -1 - 21.6 = -61.6 dB. Both formulas give -21.6 at 0.2.
            // Positions below about 0.0007 compute less than -120 and are brought up to it by
            // snapping.
            if (p < 0.2f)
                return 40.0f * std::log10(p / 0.2f) - 21.6f;
            return 72.0f * (p - 0.5f);
        },
        [](float, float, float v)
        {
            // The formula below would give about 0.0007 for -120 dB, leaving the control slightly
            // off its lower end.
            if (v <= -120.0f)
                return 0.0f;
            if (v < -21.6f)
                return 0.2f * std::pow(10.0f, (v + 21.6f) / 40.0f);
            return v / 72.0f + 0.5f;
        });
}

// The band default frequencies, 25 to 18000 Hz, fit inside this narrower range as well as
// freqRange, so no band starts at a clamped value.
Range kbFreqRange() { return skewed(20.0f, 20000.0f, 800.0f); }
Range attackRange() { return skewed(0.1f, 250.0f, 10.0f); }
Range releaseRange() { return skewed(5.0f, 2500.0f, 150.0f); }
Range kbQRange() { return skewed(0.1f, 10.0f, 1.0f); }

// Returns how many bytes the number takes, or 0 when the text does not start with one; value is
// then 0. Leading spaces are not skipped, so callers trim first. Only '.' separates decimals:
// "1,5" reads as 1.
size_t scanDecimal(const char* utf8, double& value) noexcept
{
    value = 0;
    if (utf8 == nullptr)
        return 0;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    // The sign is handled here because from_chars does not accept a leading '+'. It is put back on
    // the magnitude at the end.
    const bool negative = utf8[i] == '-';
    if (utf8[i] == '-' || utf8[i] == '+')
        ++i;
    const size_t mantissa = i;
    // Counted on both sides of the point, so "5." and ".5" are both numbers while "." alone is
    // not.
    size_t digits = 0;
    while (isDigit(utf8[i]))
    {
        ++i;
        ++digits;
    }
    if (utf8[i] == '.')
    {
        ++i;
        while (isDigit(utf8[i]))
        {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0; // ".", "-", "e", "nan", "inf": no number
    size_t end = i;
    if (utf8[i] == 'e' || utf8[i] == 'E')
    {
        size_t k = i + 1;
        if (utf8[k] == '-' || utf8[k] == '+')
            ++k;
        if (isDigit(utf8[k]))
        {
            while (isDigit(utf8[k]))
                ++k;
            end = k; // an exponent belongs to the number only when it has digits ("2e" is 2)
        }
    }
    double magnitude = 0;
    const auto r = std::from_chars(utf8 + mantissa, utf8 + end, magnitude, std::chars_format::general);
    // from_chars leaves magnitude unchanged in this case, so a value must be chosen: "1e999"
    // becomes HUGE_VAL and "1e-999" becomes 0.
    if (r.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: which one, from the exponent's sign.
        const char* e = std::strpbrk(utf8 + mantissa, "eE");
        // strpbrk searches the whole remaining text, so an 'e' beyond the number, in a unit or a
        // word, has to be ruled out.
        const bool tiny = e != nullptr && e < utf8 + end && e[1] == '-';
        magnitude = tiny ? 0.0 : HUGE_VAL;
    }
    else if (r.ec != std::errc() || r.ptr != utf8 + end)
        return 0;
    value = negative ? -magnitude : magnitude;
    return end;
}

float leadingNumber(const juce::String& t)
{
    double v = 0;
    scanDecimal(t.trimStart().toRawUTF8(), v);
    // Limited while still a double, because scanDecimal can return HUGE_VAL and the result must be
    // a finite float. Text without a number gives 0.
    return (float) juce::jlimit(-(double) FLT_MAX, (double) FLT_MAX, v);
}

namespace
{
// The framework's own reading of a toggle's text, after our displayed texts.
bool textToToggle(const juce::String& t, const char* onText, const char* offText)
{
    // Whole texts are compared, not parts of them, since "Not Bypassed" contains "Bypassed".
    const auto s = t.trim();
    if (s.equalsIgnoreCase(onText))
        return true;
    if (s.equalsIgnoreCase(offText))
        return false;
    const auto lower = s.toLowerCase();
    for (const char* on : { "on", "yes", "true" })
        if (lower == on)
            return true;
    for (const char* off : { "off", "no", "false" })
        if (lower == off)
            return false;
    // Only the integer part counts: "2" is on, while "0.7" and unknown words are off.
    return s.getIntValue() != 0;
}
} // namespace

bool textToBypass(const juce::String& t) { return textToToggle(t, "Bypassed", "Not Bypassed"); }
bool textToDynamics(const juce::String& t) { return textToToggle(t, "Dynamics Enabled", "Dynamics Disabled"); }

juce::String hzToText(float v)
{
    const float a = std::abs(v);
    juce::String s;
    // Each limit sits half a last digit below the round number, so a value that would round up to
    // it already uses the shorter form. 9999.96 shows as "10000 Hz" rather than "10000.0 Hz", and
    // 99.9996 as "100.00 Hz".
    if (a >= 9999.95f)
        s = juce::String(juce::roundToInt(v));
    else
        s = fixed(v, a < 99.9995f ? 3 : (a < 999.995f ? 2 : 1));
    return s + " Hz";
}

float textToHz(const juce::String& t)
{
    const auto s = t.toLowerCase().removeCharacters(" ");
    const double x = leadingNumber(t);
    // Spaces are gone and case is folded, so "1.5 kHz" and "1.5K" both give 1500, while "440 Hz"
    // matches neither ending and stays 440. The product can exceed the float range again, hence
    // the second limit.
    const double hz = (s.endsWith("k") || s.endsWith("khz")) ? x * 1000.0 : x;
    return (float) juce::jlimit(-(double) FLT_MAX, (double) FLT_MAX, hz);
}

juce::String dbToText(float v)
{
    // Values that would print as zero become plain zero, so neither "-0.00" nor "+0.00" appears.
    if (std::abs(v) < 0.005f)
        v = 0.0f;
    return (v > 0.0f ? "+" : "") + fixed(v, 2) + " dB";
}

juce::String dbInfToText(float v) { return v <= -119.9f ? juce::String("-INF dB") : dbToText(v); }

float textToDbInf(const juce::String& t)
{
    // "-INF dB" (the text shown for the bottom) and "-inf" mean the bottom; a
    // text merely containing "inf" ("+inf", "infinity") is not a number.
    const auto s = t.trimStart();
    double v = 0;
    if (scanDecimal(s.toRawUTF8(), v) == 0 && s.startsWithIgnoreCase("-inf"))
        return -120.0f;
    // Text with no number that is not "-inf" ends up as 0 dB here.
    return leadingNumber(t);
}

// The test uses the value as rounded to three decimals: 9.9996 counts as 10000 thousandths and
// shows as "10.00", not "10.000".
juce::String qToText(float v) { return fixed(v, juce::roundToInt(1000.0f * v) >= 10000 ? 2 : 3); }

juce::String thresholdToText(float v)
{
    if (v > 0.3f)
        return "Auto";
    // Rounded first, so that nothing between -0.05 and 0 shows as "-0.0".
    const double r = std::round((double) v * 10.0) / 10.0;
    // Rounding -0.04 gives negative zero, which compares equal to 0.0 and is replaced by the
    // positive one.
    return fixed(r == 0.0 ? 0.0 : r, 1) + " dB";
}

// "Auto", or a number; a text with no number in front is "Auto" too (the
// default), since 0 dB is a real threshold and must be asked for.
float textToThreshold(const juce::String& t)
{
    double v = 0;
    const auto trimmed = t.trim();
    if (trimmed.equalsIgnoreCase("auto") || scanDecimal(trimmed.toRawUTF8(), v) == 0)
        return 0.6f;
    return leadingNumber(trimmed);
}

// The order of these passes fixes the parameter indices: head, the equaliser bands one after
// another, middle, their textures, the KASANE bands, tail.
Layout createParameterLayout()
{
    Layout layout;
    addRows(layout, kGlobalHead, std::size(kGlobalHead));
    for (int n = 1; n <= kNumBands; ++n)
        for (const auto& row : kBandRows)
            layout.add(makeParameter(row, bandId(n, row.id), "B" + juce::String(n) + " " + row.name,
                                     row.def < 0 ? kBandDefaultFreqs[(size_t) n - 1] : row.def));
    addRows(layout, kGlobalMiddle, std::size(kGlobalMiddle));
    for (int n = 1; n <= kNumBands; ++n)
        layout.add(makeParameter(kColorRow, bandId(n, "color"), "B" + juce::String(n) + " Texture", 0));
    for (int n = 1; n <= kNumBands; ++n)
        for (const auto& row : kKasaneRows)
            layout.add(makeParameter(row, kasaneId(n, row.id), "KB" + juce::String(n) + " " + row.name,
                                     row.def < 0 ? kBandDefaultFreqs[(size_t) n - 1] : row.def));
    addRows(layout, kGlobalTail, std::size(kGlobalTail));
    return layout;
}
} // namespace dorvieq::params

namespace dorvieq
{
// Stores the pointers getRawParameterValue returns, so later reads need no search by name. They
// point into apvts, which must outlive them, and an id it does not know yields null.
void CachedParams::lookUp(juce::AudioProcessorValueTreeState& apvts)
{
    auto get = [&apvts](const juce::String& id) { return apvts.getRawParameterValue(id); };
    P* globals[] = { &bypass,      &autoGain,   &amount,      &pultec,   &plLowFreq,  &plLowBoost,
                     &plLowAtten,  &plHighFreq, &plHighBoost, &plHighQ,  &plAttenSel, &plHighAtten,
                     &pultecUnity, &output,     &phaseMode,   &airLevel, &airTone,    &tilt,
                     &engine,      &satMode,    &satMix,      &deEmph,   &satQuality };
    const char* globalIds[] = { "bypass",      "autoGain",   "amount",      "pultec",   "plLowFreq",  "plLowBoost",
                                "plLowAtten",  "plHighFreq", "plHighBoost", "plHighQ",  "plAttenSel", "plHighAtten",
                                "pultecUnity", "output",     "phaseMode",   "airLevel", "airTone",    "tilt",
                                "engine",      "satMode",    "satMix",      "deEmph",   "satQuality" };
    // Pointers and ids are matched by position. This catches a missing entry but not two swapped
    // ones, which would silently read each other's value, so edit both arrays together.
    static_assert(std::size(globals) == std::size(globalIds));
    for (size_t i = 0; i < std::size(globals); ++i)
        *globals[i] = get(globalIds[i]);

    for (int n = 1; n <= kNumBands; ++n)
    {
        auto& b = band[n - 1];
        // Paired by position with bs in the same way. The loop runs over this array's length, so
        // bs needs an id for each entry.
        P* bp[] = { &b.on,   &b.type,  &b.freq,   &b.gain,   &b.q,      &b.slope,   &b.color,
                    &b.chan, &b.dynOn, &b.dynThr, &b.dynAtk, &b.dynRel, &b.dynRange };
        const char* bs[] = { "on",   "type",  "freq",   "gain",   "q",      "slope",   "color",
                             "chan", "dynOn", "dynThr", "dynAtk", "dynRel", "dynRange" };
        for (size_t i = 0; i < std::size(bp); ++i)
            *bp[i] = get(params::bandId(n, bs[i]));

        auto& k = kasane[n - 1];
        // The same pairing with ks, looked up through kasaneId, so that equal suffixes such as
        // "freq" resolve to the "kb" parameters and not to the equaliser's.
        P* kp[] = { &k.on, &k.type, &k.freq, &k.gain, &k.q, &k.slope, &k.color, &k.chan };
        const char* ks[] = { "on", "type", "freq", "gain", "q", "slope", "color", "chan" };
        for (size_t i = 0; i < std::size(kp); ++i)
            *kp[i] = get(params::kasaneId(n, ks[i]));
    }
}
} // namespace dorvieq
