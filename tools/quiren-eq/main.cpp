// quiren-eq: renders audio offline through exactly the processor the plug-in
// runs, driven the way a host drives it, and reports parameters and latency.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

#include "MatchCommand.h"
#include "Options.h"
#include "ParamText.h"
#include "Render.h"
#include "core/PluginProcessor.h"
#include "core/FactoryPresets.h"
#include "core/PresetStore.h"
#include "core/State.h"

using namespace quiren;

namespace
{
// A relative path is taken from the directory the tool was started in; getChildFile returns an
// absolute path unchanged.
juce::File resolve(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

// Each failure is thrown as UsageError, which main prints as one line and turns into exit code 2.
void loadState(DorviEQAudioProcessor& proc, const juce::String& path)
{
    juce::MemoryBlock block;
    const auto file = resolve(path);
    // Our blocks are about 20 kB; the reader takes an int length.
    constexpr juce::int64 kMaxStateBytes = 64 << 20;
    // Checking the size before loading keeps a huge file out of memory and keeps the int cast
    // below in range: the limit is 67108864 bytes, well under 2^31. A file of exactly that size
    // still passes, and a missing one falls through to the next check.
    if (file.existsAsFile() && file.getSize() > kMaxStateBytes)
        throw UsageError(
            (path + " is too large to be a Quiren EQ state block (" + juce::String(file.getSize()) + " bytes)")
                .toStdString());
    if (!file.existsAsFile() || !file.loadFileAsData(block))
        throw UsageError(("cannot read state file " + path).toStdString());
    auto xml = dorvieq::state::parseStateBlock(block.getData(), (int) block.getSize());
    // The null test must come first, since applyStateXml gets the dereferenced pointer.
    if (xml == nullptr || !proc.applyStateXml(*xml))
        throw UsageError((path + " is not a Quiren EQ state block").toStdString());
}

// A factory preset by name (any case), else the user's preset of exactly
// that name: the same loading the page and the hosts use.
void loadPreset(DorviEQAudioProcessor& proc, const juce::String& name)
{
    // Handled before either lookup, so a user preset called "default", in any case, cannot be
    // reached from here.
    if (name.equalsIgnoreCase("default"))
    {
        proc.loadDefaultPreset();
        return;
    }
    // A negative index means no factory preset matched. A match wins over a user preset of the
    // same name, and if it then fails to load, the user's presets are not tried.
    const int factory = DorviEQAudioProcessor::findFactoryPreset(name);
    if (factory >= 0)
    {
        if (!proc.loadFactoryPreset(factory))
            throw UsageError(("factory preset \"" + name + "\" did not load").toStdString());
        return;
    }
    const auto folder = dorvieq::presets::userPresetFolder();
    // The entry is looked up first only to tell a missing preset from an unreadable one in the
    // message; the load itself goes by folder and name again and can still fail.
    const auto entry = dorvieq::presets::findUserPreset(folder, name);
    if (entry == nullptr)
        throw UsageError(("no preset \"" + name + "\" (quiren-eq presets lists them)").toStdString());
    if (!entry->readable())
        throw UsageError(("preset \"" + name + "\" is unreadable: " + dorvieq::presets::describe(entry->readability)
                          + " (" + entry->file.getFullPathName() + ")")
                             .toStdString());
    if (!proc.loadUserPreset(folder, name))
        throw UsageError(("preset \"" + name + "\" did not load").toStdString());
}

// Tab-separated with a header row. Unreadable user presets are listed with their status instead of
// being left out.
int listPresets()
{
    std::cout << "kind\tname\tstatus\n";
    std::cout << "default\tDEFAULT\treadable\n";
    for (int i = 0; i < dorvieq::presets::numFactoryPresets(); ++i)
        std::cout << "factory\t" << dorvieq::presets::factoryPreset(i).name << "\treadable\n";
    for (const auto& p : dorvieq::presets::listUserPresets(dorvieq::presets::userPresetFolder()))
        std::cout << "user\t" << p.name << '\t' << dorvieq::presets::describe(p.readability) << '\n';
    return 0;
}

// The order matters: preset first, then the state file, then the single assignments on top of
// both. The timed changes are only converted here and the results dropped.
void configure(DorviEQAudioProcessor& proc, const Options& o)
{
    if (o.presetName.isNotEmpty())
        loadPreset(proc, o.presetName);
    if (o.statePath.isNotEmpty())
        loadState(proc, o.statePath);
    for (const auto& a : o.sets)
        applyAssignment(proc, a);
    for (const auto& c : o.changes) // validate now, so a bad change fails before any output
        normalisedValueForText(findParameter(proc, c.assignment.id), c.assignment.text);
}

int listParams(DorviEQAudioProcessor& proc)
{
    std::cout << "id\tname\tkind\trange\tdefault\tvalue\n";
    for (auto* base : proc.getParameters())
    {
        // Parameters without a range and ID are skipped, so there can be fewer rows than the count
        // info prints.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (p == nullptr)
            continue;
        // getText expects normalised values, which is what getDefaultValue and getValue return, so
        // neither needs converting. The value column shows the state configure left behind.
        std::cout << p->getParameterID() << '\t' << p->getName(128) << '\t' << describeKind(*p) << '\t'
                  << describeRange(*p) << '\t' << p->getText(p->getDefaultValue(), 64) << '\t'
                  << p->getText(p->getValue(), 64) << '\n';
    }
    return 0;
}

int info(DorviEQAudioProcessor& proc, const Options& o)
{
    proc.setRateAndBufferSizeDetails(o.rate, o.block);
    // prepareToPlay does not store the rate and block size itself, hence the call before it.
    // Latency is read only afterwards, so it belongs to this rate and block.
    proc.prepareToPlay(o.rate, o.block);
    const int latency = proc.getLatencySamples();
    // The tail is converted from seconds to samples: 0.5 s at 48000 Hz prints 24000.
    std::cout << "name\t" << proc.getName() << "\n"
              << "plugin\t" << QUIREN_PLUGIN_NAME << "\n"
              << "version\t" << QUIREN_VERSION << "\n"
              << "rate\t" << o.rate << "\n"
              << "block\t" << o.block << "\n"
              << "latency\t" << latency << "\n"
              << "tail\t" << juce::roundToInt(proc.getTailLengthSeconds() * o.rate) << "\n"
              << "parameters\t" << proc.getParameters().size() << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it outlives the processor created below, which needs JUCE running
    // until it is destroyed.
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        // Checked before anything reads it: the framework's string code
        // trusts its UTF-8 and would read past the end of a broken sequence.
        if (!isValidUtf8(argv[i]))
        {
            std::cerr << "quiren-eq: argument " << i << " is not valid UTF-8\n";
            return 2;
        }
        args.add(juce::String::fromUTF8(argv[i]));
    }
    // Help that was asked for exits with 0; a call without arguments prints the same text but
    // counts as a usage error, 2.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::cout << usageText() << matchUsageText();
        return args.isEmpty() ? 2 : 0;
    }
    try
    {
        // The match command takes the raw arguments and returns its own exit code, bypassing
        // parseOptions.
        if (args[0] == "match")
            return runMatch(args);
        const auto options = parseOptions(args);
        // Answered before a processor is built, as the list does not need one.
        if (options.command == "presets")
            return listPresets();
        auto proc = std::make_unique<DorviEQAudioProcessor>();
        configure(*proc, options);
        if (options.command == "params")
            return listParams(*proc);
        if (options.command == "info")
            return info(*proc, options);
        // Progress is requested only when standard error is a terminal, so redirected logs stay
        // free of it.
        const auto result = render(*proc, options, isatty(2) != 0);
        std::cout << result.outputFile.getFullPathName() << "\n";
        return 0;
    }
    catch (const UsageError& e)
    {
        std::cerr << "quiren-eq: " << e.what() << "\n";
        return 2;
    }
}
