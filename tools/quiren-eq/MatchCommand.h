#pragma once
// `quiren-eq match`: fits bells and shelves that bring a source's tone to a
// reference's and saves them as a state the plug-in loads. Errors are thrown
// as UsageError (one line; main() prints it and exits with code 2) before
// any output exists.

#include <juce_core/juce_core.h>

namespace quiren
{
const char* matchUsageText();
// args[0] is "match". Returns the exit code.
int runMatch(const juce::StringArray& args);
} // namespace quiren
