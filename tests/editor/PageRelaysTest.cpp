// The page's tests run against a fake native side whose relays come from
// ui/tests/fixtures/editor-relays.json. This test holds that file to the
// relays the editor really creates (names, kinds, ranges, defaults, choice
// counts), so the page's parameter list cannot drift from the editor's
// without a test failing: the page's model tests fail when the page asks for
// a relay the fixture lacks or misses one it has.
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v); // round-trips every float
    return buf;
}

std::string quoted(const juce::String& s) { return "\"" + s.toStdString() + "\""; }

std::string relayInventory(DorviEQAudioProcessor& processor, const DorviEQAudioProcessorEditor& editor)
{
    std::ostringstream out;
    out << "{\n  \"sliders\": [\n";
    const auto& sliders = editor.getSliderNames();
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto* p = processor.apvts.getParameter(sliders[i]);
        const auto& r = p->getNormalisableRange();
        out << "    [" << quoted(sliders[i]) << ", " << num(r.start) << ", " << num(r.end) << ", " << num(r.skew)
            << ", " << num(r.interval) << ", " << num(p->convertFrom0to1(p->getDefaultValue())) << "]"
            << (i + 1 < sliders.size() ? ",\n" : "\n");
    }
    out << "  ],\n  \"toggles\": [\n";
    const auto& toggles = editor.getToggleNames();
    for (size_t i = 0; i < toggles.size(); ++i)
    {
        auto* p = processor.apvts.getParameter(toggles[i]);
        out << "    [" << quoted(toggles[i]) << ", " << (p->getDefaultValue() >= 0.5f ? "true" : "false") << "]"
            << (i + 1 < toggles.size() ? ",\n" : "\n");
    }
    out << "  ],\n  \"comboBoxes\": [\n";
    const auto& combos = editor.getComboNames();
    for (size_t i = 0; i < combos.size(); ++i)
    {
        juce::RangedAudioParameter* ranged = processor.apvts.getParameter(combos[i]);
        auto* p = dynamic_cast<juce::AudioParameterChoice*>(ranged);
        const int count = p != nullptr ? p->choices.size() : 0;
        const int def = juce::roundToInt(ranged->convertFrom0to1(ranged->getDefaultValue()));
        out << "    [" << quoted(combos[i]) << ", " << count << ", " << def << "]"
            << (i + 1 < combos.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    return out.str();
}
} // namespace

TEST(PageRelays, FixtureOfThePageTestsIsTheEditorsRelayInventory)
{
    DorviEQAudioProcessor processor;
    DorviEQAudioProcessorEditor editor(processor);
    const auto actual = relayInventory(processor, editor);

    const std::string fixturePath = std::string(DORVIEQ_SOURCE_DIR) + "/ui/tests/fixtures/editor-relays.json";
    std::ifstream in(fixturePath);
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() != actual)
    {
        const auto written = juce::File::getCurrentWorkingDirectory().getChildFile("editor-relays.json");
        written.replaceWithText(actual, false, false, "\n");
        FAIL() << fixturePath << " differs from the editor's relays; the current inventory is in "
               << written.getFullPathName() << " (copy it over the fixture if the change is intended)";
    }
}
