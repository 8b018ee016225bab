/*
 * Pins what hosts and the page may rely on in the processor's parameters: their order and kinds,
 * names, defaults, the mapping between real and normalised values, and the texts in both
 * directions. Each test builds its own processor, so a value set in one cannot reach another.
 * Tables of anchor cases name a parameter by ID, look it up with param and send it through the
 * conversion or text calls, while sweeps over the whole parameter list look for non-finite values
 * and texts that do not read back. Comparisons in real units carry a tolerance scaled to the value
 * where the path passes through a float position.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "core/PluginProcessor.h"
#include "support/ProcessorFixture.h"

using testsupport::param;

namespace
{
struct Counts
{
    int floats = 0, toggles = 0, choices = 0;
};

// Sorts by the concrete JUCE class. A parameter of any other class is counted nowhere, so the
// three totals add up to the list size only when no fourth kind exists: 250 + 77 + 200 = 527.
Counts countKinds(juce::AudioProcessor& p)
{
    Counts c;
    for (auto* base : p.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterChoice*>(base))
            ++c.choices;
        else if (dynamic_cast<juce::AudioParameterBool*>(base))
            ++c.toggles;
        else if (dynamic_cast<juce::AudioParameterFloat*>(base))
            ++c.floats;
    }
    return c;
}

// Takes a 0-based index, which must lie inside the list and belong to a ranged parameter, because
// the cast result is used directly.
juce::String idAt(juce::AudioProcessor& p, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[index])->getParameterID();
}
} // namespace

TEST(Parameters, LayoutHasAll527InOrderWithKindTotals)
{
    DorviEQAudioProcessor p;
    // Fatal on purpose: the anchors and the ID loop below index up to 526, so a shorter list has
    // to stop the test here.
    ASSERT_EQ(p.getParameters().size(), 527);
    const auto c = countKinds(p);
    EXPECT_EQ(c.floats, 250);
    EXPECT_EQ(c.toggles, 77);
    EXPECT_EQ(c.choices, 200);

    // 1-based positions from the layout table.
    const std::vector<std::pair<int, const char*>> anchors = {
        { 1, "bypass" },         { 2, "phaseMode" },    { 4, "output" },        { 14, "plHighAtten" },
        { 15, "b1_on" },         { 17, "b1_freq" },     { 26, "b1_dynRange" },  { 27, "b2_on" },
        { 302, "b24_dynRange" }, { 303, "airLevel" },   { 306, "engine" },      { 307, "b1_color" },
        { 330, "b24_color" },    { 331, "kb1_on" },     { 337, "kb1_color" },   { 522, "kb24_chan" },
        { 523, "satMode" },      { 526, "satQuality" }, { 527, "pultecUnity" },
    };
    // The anchors sit at the edges of the repeating groups, so one inserted or moved parameter
    // shows up as a shift. The b bands take 12 places each from 15, which puts b2_on at 27 and
    // b24_dynRange at 15 + 24 * 12 - 1 = 302. The kb bands take 8 each from 331 and end at 331 +
    // 24 * 8 - 1 = 522.
    for (auto [pos, id] : anchors)
        EXPECT_EQ(idAt(p, pos - 1), id) << "position " << pos;

    juce::StringArray ids;
    for (int i = 0; i < 527; ++i)
        ids.add(idAt(p, i));
    // The false keeps the comparison case-sensitive, so two IDs that differ only in case count as
    // two.
    ids.removeDuplicates(false);
    EXPECT_EQ(ids.size(), 527) << "IDs must be unique";

    for (auto* base : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(base);
        EXPECT_EQ(r->getVersionHint(), 1);
        EXPECT_TRUE(r->isAutomatable());
        // The value texts already carry their unit, as in "25.000 Hz". A label as well would show
        // the unit twice in a host that appends it.
        EXPECT_TRUE(r->getLabel().isEmpty());
    }
}

TEST(Parameters, NamesDefaultsAndToggleDefaults)
{
    DorviEQAudioProcessor p;
    // Display names are set apart from the IDs and need not resemble them: the _color parameters
    // are shown as Texture and satMix as Dry/Wet. Renaming one must not touch the other.
    EXPECT_EQ(param(p, "b7_freq").getName(64), "B7 Freq");
    EXPECT_EQ(param(p, "kb12_color").getName(64), "KB12 Texture");
    EXPECT_EQ(param(p, "b3_color").getName(64), "B3 Texture");
    EXPECT_EQ(param(p, "satMix").getName(64), "Dry/Wet");
    EXPECT_EQ(param(p, "plHighQ").getName(64), "Pultec Bandwidth");

    for (auto* base : p.getParameters())
        if (auto* t = dynamic_cast<juce::AudioParameterBool*>(base))
        {
            const auto id = t->getParameterID();
            // The suffix test covers the dynamics switch of every band at once. Every toggle
            // outside these two cases, bypass and the band switches included, has to start off.
            const bool expectOn = id == "pultecUnity" || id.endsWith("_dynOn");
            EXPECT_EQ(t->get(), expectOn) << id;
        }

    struct D
    {
        const char* id;
        float value;
    };
    // Values are in real units. For a choice parameter that means the 0-based index of the entry,
    // so plLowFreq 1 is the second item of its list.
    const D defaults[] = { { "output", 0 },         { "amount", 100 },     { "plLowFreq", 1 },
                           { "plHighFreq", 3 },     { "plAttenSel", 1 },   { "airTone", 1 },
                           { "b1_freq", 25 },       { "b16_freq", 800 },   { "b24_freq", 18000 },
                           { "kb24_freq", 18000 },  { "b5_q", 1 },         { "b5_slope", 1 },
                           { "b5_chan", 2 },        { "b5_dynThr", 0.6f }, { "b5_dynAtk", 12.4f },
                           { "b5_dynRel", 128.7f }, { "kb5_q", 1 },        { "satMix", 0 } };
    for (const auto& d : defaults)
    {
        auto& r = param(p, d.id);
        // getDefaultValue returns a normalised position, hence the conversion. The tolerance is
        // 0.001 up to a value of 1 and relative above it, which allows 18 Hz at 18000 Hz.
        EXPECT_NEAR(r.convertFrom0to1(r.getDefaultValue()), d.value, 1e-3f * std::max(1.0f, d.value)) << d.id;
    }
}

TEST(Parameters, RangeMappingsAtAnchorPoints)
{
    DorviEQAudioProcessor p;
    struct M
    {
        const char* id;
        float real;
        float norm;
        float tol;
    };
    // The threshold rows trace a line in pieces: -90 to -72 dB fills the first tenth, -72 to -48
    // the second, and from there 60 dB span the remaining 0.8, so -10 dB lands at 0.2 + 38 / 60 =
    // 0.83333. The output is linear above 0.2 at 72 dB per unit: -21.6 + 0.3 * 72 = 0 dB at the
    // middle.
    const M cases[] = {
        { "b1_freq", 10, 0, 1e-6f },
        { "b1_freq", 30000, 1, 1e-5f },
        { "b1_freq", 1000, 0.57520f, 1e-4f }, // ln(100)/ln(3000)
        { "b1_q", 1, 0.5f, 1e-5f },           // ln(40)/ln(1600)
        { "b1_q", 0.025f, 0, 1e-6f },
        { "b1_dynThr", -90, 0, 1e-6f },
        { "b1_dynThr", -72, 0.1f, 1e-5f },
        { "b1_dynThr", -48, 0.2f, 1e-5f },
        { "b1_dynThr", -10, 0.83333f, 1e-4f },
        { "b1_dynThr", 0.6f, 1, 1e-6f },
        { "output", -120, 0, 1e-6f },
        { "output", -21.6f, 0.2f, 1e-5f },
        { "output", 0, 0.5f, 1e-6f },
        { "output", 36, 1, 1e-6f },
        { "kb1_freq", 800, 0.5f, 1e-4f },
        { "b1_dynAtk", 10, 0.5f, 1e-4f },
        { "b1_dynRel", 150, 0.5f, 1e-4f },
        { "kb1_q", 1, 0.5f, 1e-4f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(param(p, c.id).convertTo0to1(c.real), c.norm, c.tol) << c.id << " at " << c.real;

    auto& thr = param(p, "b1_dynThr");
    EXPECT_NEAR(thr.convertFrom0to1(0.1f), -72.0f, 1e-4f);
    EXPECT_NEAR(thr.convertFrom0to1(0.2f), -48.0f, 1e-4f);
    // The line alone would give about -0.00012 dB here. The position just below the top must read
    // as exactly 0 dB, while the top itself is 0.6, the value that stands for Auto.
    EXPECT_EQ(thr.convertFrom0to1(0.999998f), 0.0f);
    EXPECT_FLOAT_EQ(thr.convertFrom0to1(1.0f), 0.6f);
    EXPECT_FLOAT_EQ(thr.convertTo0to1(0.31f), 1.0f); // any stored value above 0.3 is the automatic threshold

    // Typed thresholds at and just under 0 dB are thresholds; "Auto" stays
    // reachable by name, by the top position and by a text without a number.
    const std::tuple<const char*, float, const char*> typed[] = {
        { "0", 0.0f, "0.0 dB" },       { "0.2", 0.0f, "0.0 dB" },  { "0.29", 0.0f, "0.0 dB" },
        { "-0.04", -0.04f, "0.0 dB" }, { "-3", -3.0f, "-3.0 dB" }, { "auto", 0.6f, "Auto" },
        { "0.31", 0.6f, "Auto" },      { "nan", 0.6f, "Auto" },    { "-48 dB", -48.0f, "-48.0 dB" },
    };
    for (const auto& [text, real, shown] : typed)
    {
        // Goes through the stored position, as a host's text entry does. A plain line from -48 dB
        // at 0.2 would put 0 dB on 1.0, which reads as Auto, so a typed 0 has to be stored
        // slightly lower to survive the trip.
        thr.setValueNotifyingHost(thr.getValueForText(text));
        const float v = thr.convertFrom0to1(thr.getValue());
        EXPECT_NEAR(v, real, 1e-4f) << text;
        // A value of -0.04 rounds to zero at one decimal and must then lose its minus sign.
        EXPECT_EQ(thr.getText(thr.getValue(), 32), shown) << text;
    }

    auto& out = param(p, "output");
    EXPECT_FLOAT_EQ(out.convertFrom0to1(0.0f), -120.0f);
    // Below position 0.2 the output follows 40 * log10(position / 0.2) - 21.6. Half of 0.2
    // therefore gives -12.04 - 21.6, about -33.64 dB. Position 0 has no logarithm and is pinned to
    // -120 above.
    EXPECT_NEAR(out.convertFrom0to1(0.1f), 40.0f * std::log10(0.5f) - 21.6f, 1e-4f);

    // Skews derived from the centres.
    struct S
    {
        const char* id;
        double skew;
    };
    // JUCE finds the skew for a centre as log(0.5) / log((centre - start) / (end - start)). A skew
    // of 0.2137 means that the centre lies only about 3.9 % of the way along the linear range, so
    // a change to either end moves the skew even if the centre stays.
    for (auto [id, skew] : { S { "kb1_freq", 0.21372369 }, S { "b1_dynAtk", 0.21469462 }, S { "b1_dynRel", 0.24361041 },
                             S { "kb1_q", 0.28906482 } })
        EXPECT_NEAR(param(p, id).getNormalisableRange().skew, skew, 1e-6) << id;

    // The interval is the grid that real values snap to. It matches the decimals shown for these
    // three: none for amount, two for gain, one for airLevel.
    EXPECT_FLOAT_EQ(param(p, "amount").getNormalisableRange().interval, 1.0f);
    EXPECT_FLOAT_EQ(param(p, "b1_gain").getNormalisableRange().interval, 0.01f);
    EXPECT_FLOAT_EQ(param(p, "airLevel").getNormalisableRange().interval, 0.1f);
}

TEST(Parameters, ValueToText)
{
    DorviEQAudioProcessor p;
    struct T
    {
        const char* id;
        float real;
        const char* text;
    };
    // Frequencies keep five significant digits, so the decimals shrink from 25.000 to 10000. Q
    // shows three decimals below 10 and two from 10 up. Gains carry a plus sign when positive, but
    // anything that rounds to zero is shown unsigned, from either side.
    const T cases[] = {
        { "b1_freq", 25, "25.000 Hz" },
        { "b16_freq", 800, "800.00 Hz" },
        { "b17_freq", 1000, "1000.0 Hz" },
        { "b22_freq", 10000, "10000 Hz" },
        { "b1_freq", 125, "125.00 Hz" },
        { "b1_freq", 18000, "18000 Hz" },
        { "b1_q", 0.025f, "0.025" },
        { "b1_q", 40, "40.00" },
        { "b1_q", 0.7071f, "0.707" },
        { "b1_q", 1, "1.000" },
        { "b1_q", 10, "10.00" },
        { "b1_dynThr", 0.6f, "Auto" },
        { "b1_dynThr", -72, "-72.0 dB" },
        { "b1_dynThr", -24, "-24.0 dB" },
        { "output", -120, "-INF dB" },
        { "output", 0, "0.00 dB" },
        { "output", 1.234f, "+1.23 dB" },
        { "b1_gain", 0.004f, "0.00 dB" },
        { "b1_gain", -0.004f, "0.00 dB" },
        { "b1_gain", 3, "+3.00 dB" },
        { "b1_gain", -0.5f, "-0.50 dB" },
        { "amount", 100, "100 %" },
        { "airLevel", 12.34f, "12.3 %" },
        { "b1_dynAtk", 12.4f, "12.4 ms" },
        { "bypass", 1, "Bypassed" },
        { "bypass", 0, "Not Bypassed" },
        { "b1_dynOn", 1, "Dynamics Enabled" },
        { "b1_dynOn", 0, "Dynamics Disabled" },
        { "b1_type", 2, "Low Cut" },
        { "b1_type", 6, "Band Pass" },
        { "b1_slope", 0, "6 dB/oct" },
        { "b1_chan", 0, "Left" },
        { "phaseMode", 3, "Quiren (Cut/Boost LP)" },
        { "tilt", -1.5f, "-1.50 dB" },
    };
    for (const auto& c : cases)
    {
        auto& r = param(p, c.id);
        // The length argument of 3 is shorter than nearly all expected texts, so the test also
        // holds that the texts are not cut to the length a host asks for.
        EXPECT_EQ(r.getText(r.convertTo0to1(c.real), 3), c.text) << c.id << " at " << c.real;
    }
}

TEST(Parameters, TextToValue)
{
    DorviEQAudioProcessor p;
    struct T
    {
        const char* id;
        const char* text;
        float real;
    };
    // A k multiplies by 1000 with or without Hz and a space, case and outer spaces do not matter
    // for auto, and a number outside the range goes to the nearest end, as 0 Hz becomes 10.
    const T cases[] = {
        { "b1_freq", "1.5k", 1500 },       { "b1_freq", "12 kHz", 12000 },
        { "b1_freq", "2.5k", 2500 },       { "b1_freq", "1.2 kHz", 1200 },
        { "b1_freq", "440 Hz", 440 },      { "b1_freq", "0", 10 },
        { "b1_dynThr", "AUTO", 0.6f },     { "b1_dynThr", " auto ", 0.6f },
        { "b1_dynThr", "-30 dB", -30 },    { "output", "-inf", -120 },
        { "output", "-INF dB", -120 },     { "output", "+6 dB", 6 },
        { "b1_gain", "  -4.5 dB", -4.5f }, { "b1_q", "2", 2 },
        { "amount", "55 %", 55 },          { "b1_dynRel", "300ms", 300 },
        { "b1_gain", "garbage", 0 },
    };
    for (const auto& c : cases)
    {
        auto& r = param(p, c.id);
        // The limit keeps this table about parsing alone. That the parser itself stays within 0 to
        // 1 is checked without a limit in NoTextBecomesANonFiniteValue.
        const float norm = juce::jlimit(0.0f, 1.0f, r.getValueForText(c.text));
        EXPECT_NEAR(r.convertFrom0to1(norm), c.real, 1e-3f * std::max(1.0f, std::abs(c.real)))
            << c.id << " '" << c.text << "'";
    }
}

TEST(Parameters, ChoiceTablesMatchTheSharedDataFile)
{
    // The page builds its lists from data/choices.json; both sides must agree.
    const auto json = juce::JSON::parse(juce::File(DORVIEQ_SOURCE_DIR "/data/choices.json"));
    // A file that cannot be found or parsed yields a value that is not an object, so the test ends
    // here with a clear cause.
    ASSERT_TRUE(json.isObject());
    // Rows in the file are pairs of name and number, compared in order with the compiled table. A
    // fatal check inside a lambda leaves only the lambda, so the tables after a bad one are still
    // compared, and the size check keeps both indices in range.
    auto checkTable = [&](const char* key, const auto& table)
    {
        const auto* arr = json[key].getArray();
        ASSERT_NE(arr, nullptr) << key;
        ASSERT_EQ((size_t) arr->size(), table.size()) << key;
        for (size_t i = 0; i < table.size(); ++i)
        {
            EXPECT_EQ((*arr)[(int) i][0].toString(), table[i].name) << key << " " << i;
            EXPECT_EQ((int) (*arr)[(int) i][1], (int) table[i].value) << key << " " << i;
        }
    };
    checkTable("bandTypes", dorvieq::kBandTypeChoices);
    checkTable("slopes", dorvieq::kSlopeChoices);
    checkTable("channels", dorvieq::kChannelChoices);

    DorviEQAudioProcessor p;
    // Reads the list from the live parameter instead of a constant, since the position in that
    // list is the parameter's value. An entry swapped on one side would make the page select the
    // wrong item.
    auto checkList = [&](const char* key, const char* id)
    {
        const auto* arr = json[key].getArray();
        ASSERT_NE(arr, nullptr) << key;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param(p, id));
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(arr->size(), choice->choices.size()) << key;
        for (int i = 0; i < arr->size(); ++i)
            EXPECT_EQ((*arr)[i].toString(), choice->choices[i]) << key;
    };
    checkList("phaseModes", "phaseMode");
    checkList("pultecLowFreqs", "plLowFreq");
    checkList("pultecHighFreqs", "plHighFreq");
    checkList("pultecAttenFreqs", "plAttenSel");
    checkList("airTones", "airTone");
    checkList("engines", "engine");
    checkList("textures", "kb1_color");
    checkList("satDepths", "satMode");
    checkList("satQualities", "satQuality");
    const auto* freqs = json["bandDefaultFreqs"].getArray();
    ASSERT_NE(freqs, nullptr);
    ASSERT_EQ(freqs->size(), 24);
    // An exact comparison works because the JSON number is first narrowed to float, the type it is
    // compared in.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ((float) (double) (*freqs)[i], dorvieq::kBandDefaultFreqs[(size_t) i]);
}

namespace
{
// Gives the value the parameter tree keeps in real units, separate from the parameter's own
// position. The ID must exist, since the lookup returns null for an unknown one.
std::atomic<float>& raw(DorviEQAudioProcessor& p, const juce::String& id) { return *p.apvts.getRawParameterValue(id); }
} // namespace

// Texts a host's text entry (or a user) can send: none may become a
// non-finite value, and the unparsable ones read as the leading-number
// fallback, 0 (clamped into the range; a threshold without a number is "Auto").
TEST(Parameters, NoTextBecomesANonFiniteValue)
{
    DorviEQAudioProcessor p;
    // The numbers aim at different limits: 1e999 overflows a double, 1e39 only a float, and
    // 3.4028236e38 lies just far enough above the largest float to round to infinity.
    const char* hostile[] = { "nan",       "NaN",         "-nan",   "nan dB", "inf",   "-inf",   "+inf", "Infinity",
                              "-infinity", "1e999",       "-1e999", "1e39",   "-1e39", "1e-999", "",     " ",
                              ".",         "-",           "+",      "e",      "e5",    "0x1p3",  "--1",  "\xef\xbf\xbd",
                              "1e",        "3.4028236e38" };
    int checked = 0;
    for (auto* base : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(base);
        for (const char* text : hostile)
        {
            // One of the texts holds bytes outside ASCII, which the plain constructor of
            // juce::String does not accept.
            const float norm = r->getValueForText(juce::String::fromUTF8(text));
            EXPECT_TRUE(std::isfinite(norm) && norm >= 0.0f && norm <= 1.0f)
                << r->getParameterID() << " '" << text << "'";
            ++checked;
        }
    }
    // Guards against a sweep that passes because it visited too little: 26 texts for each of 527
    // parameters make 13702 checks.
    EXPECT_EQ(checked, 527 * (int) std::size(hostile));

    struct T
    {
        const char* id;
        const char* text;
        float real;
    };
    // A number too large to hold still has a direction and goes to that end of the range, so 1e999
    // gives a gain of 30. The word inf is no number and falls back to 0, which becomes 10 for a
    // frequency. Only on the output does -inf have a meaning, the bottom at -120.
    const T cases[] = {
        { "b1_gain", "nan", 0 },       { "b1_gain", "inf", 0 },       { "b1_gain", "-inf dB", 0 },
        { "b1_gain", "1e999", 30 },    { "b1_gain", "-1e999", -30 },  { "b1_gain", "1e-999", 0 },
        { "b1_gain", ".", 0 },         { "b1_gain", "e", 0 },         { "b1_gain", "2e", 2 },
        { "b1_gain", "-.5", -0.5f },   { "b1_gain", "5.", 5 },        { "b1_gain", "1.5e1 dB", 15 },
        { "b1_freq", "inf", 10 },      { "b1_freq", "nan Hz", 10 },   { "b1_freq", "-5", 10 },
        { "b1_freq", "1e39k", 30000 }, { "b1_freq", "1e999", 30000 }, { "b1_q", "nan", 0.025f },
        { "b1_q", "inf", 0.025f },     { "b1_q", "1e30", 40 },        { "output", "inf", 0 },
        { "output", "+inf", 0 },       { "output", "infinity", 0 },   { "output", "-inf", -120 },
        { "output", "-INF dB", -120 }, { "output", " -Inf", -120 },   { "output", "-120 dB", -120 },
        { "output", "nan", 0 },        { "amount", "nan", 0 },        { "tilt", "inf", 0 },
        { "airLevel", "nan %", 0 },    { "b1_dynThr", "nan", 0.6f },  { "b1_dynAtk", "inf", 0.1f },
    };
    for (const auto& c : cases)
    {
        auto& r = param(p, c.id);
        EXPECT_NEAR(r.convertFrom0to1(r.getValueForText(c.text)), c.real, 1e-3f * std::max(1.0f, std::abs(c.real)))
            << c.id << " '" << c.text << "'";
    }
}

// Whatever position or real value a host sends, every parameter keeps a
// finite value: a non-finite one gives the default, infinities of a
// position are clamped to the ends by the framework.
TEST(Parameters, NoHostValueMakesAParameterNonFinite)
{
    DorviEQAudioProcessor p;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float sent[] = { nan, -nan, inf, -inf, 1e30f, -1e30f, 0.5f };
    for (auto* base : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(base);
        const auto id = r->getParameterID();
        // Kept in real units to match what raw returns.
        const float def = r->convertFrom0to1(r->getDefaultValue());
        for (const float v : sent)
        {
            r->setValueNotifyingHost(v);
            EXPECT_TRUE(std::isfinite(r->getValue())) << id << " position " << v;
            EXPECT_TRUE(std::isfinite(raw(p, id).load())) << id << " position " << v;
            // A toggle only has to stay finite when sent a NaN position; it is not held to its
            // default here. The real-unit conversion further down makes no such exception.
            if (std::isnan(v) && dynamic_cast<juce::AudioParameterBool*>(r) == nullptr)
                EXPECT_FLOAT_EQ(raw(p, id).load(), def) << id;
            // Real units, as an LV2 host sends them.
            const float norm = r->convertTo0to1(v);
            EXPECT_TRUE(std::isfinite(norm) && norm >= 0.0f && norm <= 1.0f) << id << " value " << v;
            if (std::isnan(v))
                EXPECT_FLOAT_EQ(r->convertFrom0to1(norm), r->convertFrom0to1(r->getDefaultValue())) << id;
        }
    }
}

// Every text shown for a value reads back as that value (the same text
// again), for every parameter, at positions across its range.
TEST(Parameters, DisplayedTextsParseBackToTheirValue)
{
    DorviEQAudioProcessor p;
    int checked = 0;
    for (auto* base : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*>(base);
        std::vector<float> positions = { r->getDefaultValue() };
        for (int k = 0; k <= 40; ++k)
            positions.push_back((float) k / 40.0f);
        for (const float pos : positions)
        {
            const auto text = r->getText(pos, 64);
            const float back = r->getValueForText(text);
            // Compares texts, not positions, because rounding for display loses digits. A gain of
            // 0.004 is shown as 0.00 dB and reads back as 0, a different value with the same text.
            EXPECT_EQ(r->getText(back, 64), text) << r->getParameterID() << " at " << pos;
            ++checked;
        }
    }
    // Each parameter is tried at its default and at 41 evenly spaced positions, both ends
    // included.
    EXPECT_EQ(checked, 527 * 42);

    struct T
    {
        const char* id;
        const char* text;
        float real;
    };
    // Toggles take their own two texts in any case, as well as on, off and digits. "Not Bypassed"
    // contains "Bypassed", so a search for the word alone would read it as on. Choice names give
    // their index, as Low Cut gives 2.
    const T cases[] = {
        { "bypass", "Bypassed", 1 },
        { "bypass", "Not Bypassed", 0 },
        { "bypass", " bypassed ", 1 },
        { "bypass", "on", 1 },
        { "bypass", "0", 0 },
        { "b1_dynOn", "Dynamics Enabled", 1 },
        { "b1_dynOn", "Dynamics Disabled", 0 },
        { "b7_dynOn", "dynamics enabled", 1 },
        { "b1_on", "On", 1 },
        { "b1_on", "Off", 0 },
        { "b1_type", "Low Cut", 2 },
        { "phaseMode", "Linear Phase", 2 },
        { "b1_dynThr", "Auto", 0.6f },
        { "output", "-INF dB", -120 },
        { "b1_freq", "10000 Hz", 10000 },
    };
    for (const auto& c : cases)
    {
        auto& r = param(p, c.id);
        EXPECT_NEAR(r.convertFrom0to1(r.getValueForText(c.text)), c.real, 1e-4f * std::max(1.0f, std::abs(c.real)))
            << c.id << " '" << c.text << "'";
    }
}
