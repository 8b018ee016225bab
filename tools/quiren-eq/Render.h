#pragma once
// Offline rendering: input from a WAV file or a generator, the processor driven
// block by block as a host would, output as 32-bit float WAV written to a
// temporary file and renamed into place (so a failure leaves no output).

#include "Options.h"

class DorviEQAudioProcessor;

namespace quiren
{
struct RenderResult
{
    juce::File outputFile;
    int latencySamples = 0;
    juce::int64 frames = 0;
};

RenderResult render(DorviEQAudioProcessor& proc, const Options& options, bool showProgress);
// Writes bytes to path through a temporary sibling file and a rename.
void writeFileAtomically(const juce::File& target, const void* data, size_t size);
} // namespace quiren
