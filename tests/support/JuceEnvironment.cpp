// Every test binary that touches the processor needs JUCE's message manager on
// the main thread (parameters, timers and async updates expect one). None of
// them needs a display, and each plug-in a host test loads would otherwise
// find one of the editor tests' private X servers (NoDisplay.h).
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "NoDisplay.h"

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        testsupport::useNoDisplay();
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { init.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
} // namespace
