#pragma once
// Command-line parsing for quiren-eq. Errors are reported as UsageError with a
// one-line message; main() prints it and exits with code 2.

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <vector>

namespace quiren
{
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Assignment
{
    juce::String id, text;
};

struct ScheduledChange
{
    double seconds = 0;
    Assignment assignment;
};

enum class Generator
{
    None,
    Impulse,
    Sine,
    Noise
};

struct Options
{
    juce::String command;
    juce::String inputPath, outputPath;
    Generator generator = Generator::None;
    double sineHz = 1000, seconds = 2, rate = 48000, levelDb = -6;
    bool levelGiven = false;
    int channels = 2, block = 512;
    bool trimLatency = false;
    std::vector<Assignment> sets;
    std::vector<ScheduledChange> changes;
    juce::String statePath, saveStatePath;
    juce::String presetName; // a factory preset, else a user preset of that name
};

Options parseOptions(const juce::StringArray& args);
Assignment parseAssignment(const juce::String& arg);
const char* usageText();
// True when the zero-terminated bytes are well-formed UTF-8.
bool isValidUtf8(const char* s) noexcept;
} // namespace quiren
