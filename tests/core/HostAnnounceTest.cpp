// An LV2 host learns values only from what the plug-in sends it, so the
// processor announces every parameter after preparing and after a restore,
// and once more when the host is really running it (a host may run a new
// instance once on scratch buffers first, where the first announcement is
// lost). Other formats ask for values themselves and hear nothing.
#include <gtest/gtest.h>

#include "support/ProcessorFixture.h"

namespace
{
struct Counter : juce::AudioProcessorListener
{
    std::set<int> changed;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { changed.insert(index); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

std::unique_ptr<DorviEQAudioProcessor> make(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto p = std::make_unique<DorviEQAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void runBlocks(DorviEQAudioProcessor& p, int n)
{
    juce::AudioBuffer<float> b(2, 64);
    juce::MidiBuffer m;
    for (int i = 0; i < n; ++i)
    {
        b.clear();
        p.processBlock(b, m);
    }
}
} // namespace

TEST(HostAnnounce, Lv2HearsEveryValueOnPrepareRestoreAndOnceRunning)
{
    auto p = make(juce::AudioProcessor::wrapperType_LV2);
    Counter c;
    p->juce::AudioProcessor::addListener(&c);
    const int all = p->getParameters().size();

    testsupport::prepare(*p, 48000, 64);
    EXPECT_EQ((int) c.changed.size(), all) << "after preparing";

    c.changed.clear();
    p->timerCallback();
    EXPECT_TRUE(c.changed.empty()) << "not again before the host has run us";
    runBlocks(*p, 1); // a host's latency probe
    p->timerCallback();
    EXPECT_TRUE(c.changed.empty()) << "one block is not yet a running host";
    runBlocks(*p, 2);
    p->timerCallback();
    EXPECT_EQ((int) c.changed.size(), all) << "once the host runs us";
    c.changed.clear();
    runBlocks(*p, 4);
    p->timerCallback();
    EXPECT_TRUE(c.changed.empty()) << "only once";

    juce::MemoryBlock state;
    p->getStateInformation(state);
    p->setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ((int) c.changed.size(), all) << "after a restore, changed or not";
    p->juce::AudioProcessor::removeListener(&c);
}

TEST(HostAnnounce, OtherFormatsHearOnlyRealChanges)
{
    for (auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                       juce::AudioProcessor::wrapperType_Undefined })
    {
        auto p = make(type);
        Counter c;
        p->juce::AudioProcessor::addListener(&c);
        testsupport::prepare(*p, 48000, 64);
        runBlocks(*p, 4);
        p->timerCallback();
        juce::MemoryBlock state;
        p->getStateInformation(state);
        p->setStateInformation(state.getData(), (int) state.getSize());
        EXPECT_TRUE(c.changed.empty()) << type;
        p->juce::AudioProcessor::removeListener(&c);
    }
}
