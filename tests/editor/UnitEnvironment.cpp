// The unit tests run without any display: editors they build find no X
// server, so their web views fail the same way on every machine.
#include "EditorTestSupport.h"
#include "support/NoDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
} // namespace
