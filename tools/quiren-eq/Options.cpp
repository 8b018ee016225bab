#include "Options.h"

namespace quiren
{
namespace
{
double number(const juce::String& flag, const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || !(t.containsOnly("0123456789.-+eE")))
        throw UsageError((flag + " expects a number, got \"" + text + "\"").toStdString());
    return t.getDoubleValue();
}
} // namespace

const char* usageText()
{
    return "usage:\n"
           "  quiren-eq render (IN.wav | --impulse | --sine HZ | --noise) OUT.wav [options]\n"
           "      --seconds S  --rate HZ  --channels 1|2  --level DBFS   (generated input)\n"
           "      --set ID=TEXT (repeatable)  --at SECONDS ID=TEXT (repeatable)\n"
           "      --state FILE  --save-state FILE  --block N  --trim-latency\n"
           "  quiren-eq params [--set ID=TEXT ...]\n"
           "  quiren-eq info [--set ID=TEXT ...] [--state FILE] [--rate HZ] [--block N]\n";
}

Assignment parseAssignment(const juce::String& arg)
{
    const int eq = arg.indexOfChar('=');
    if (eq <= 0)
        throw UsageError(("expected ID=TEXT, got \"" + arg + "\"").toStdString());
    auto text = arg.substring(eq + 1).trim();
    if (text.length() >= 2 && text.startsWithChar('"') && text.endsWithChar('"'))
        text = text.substring(1, text.length() - 1);
    return { arg.substring(0, eq).trim(), text };
}

Options parseOptions(const juce::StringArray& args)
{
    Options o;
    if (args.isEmpty())
        throw UsageError("missing command (render, params or info)");
    o.command = args[0];
    if (o.command != "render" && o.command != "params" && o.command != "info")
        throw UsageError(("unknown command \"" + o.command + "\" (render, params or info)").toStdString());

    std::vector<juce::String> positional;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&](int k = 1) -> juce::String {
            if (i + k >= args.size())
                throw UsageError((a + " needs a value").toStdString());
            return args[i + k];
        };
        if (a == "--impulse") o.generator = Generator::Impulse;
        else if (a == "--noise") o.generator = Generator::Noise;
        else if (a == "--sine") { o.generator = Generator::Sine; o.sineHz = number(a, value()); ++i; }
        else if (a == "--seconds") { o.seconds = number(a, value()); ++i; }
        else if (a == "--rate") { o.rate = number(a, value()); ++i; }
        else if (a == "--level") { o.levelDb = number(a, value()); o.levelGiven = true; ++i; }
        else if (a == "--channels") { o.channels = (int) number(a, value()); ++i; }
        else if (a == "--block") { o.block = (int) number(a, value()); ++i; }
        else if (a == "--set") { o.sets.push_back(parseAssignment(value())); ++i; }
        else if (a == "--at") { o.changes.push_back({ number(a, value()), parseAssignment(value(2)) }); i += 2; }
        else if (a == "--state") { o.statePath = value(); ++i; }
        else if (a == "--save-state") { o.saveStatePath = value(); ++i; }
        else if (a == "--trim-latency") o.trimLatency = true;
        else if (a.startsWith("--")) throw UsageError(("unknown option " + a).toStdString());
        else positional.push_back(a);
    }

    if (o.channels != 1 && o.channels != 2)
        throw UsageError("--channels must be 1 or 2");
    if (o.block < 1 || o.block > 65536)
        throw UsageError("--block must be between 1 and 65536");
    if (!(o.rate >= 8000 && o.rate <= 768000))
        throw UsageError("--rate must be between 8000 and 768000 Hz");
    if (!(o.seconds > 0 && o.seconds <= 3600))
        throw UsageError("--seconds must be above 0 and at most 3600");
    if (o.generator == Generator::Sine && !(o.sineHz > 0 && o.sineHz < o.rate / 2))
        throw UsageError("--sine frequency must be between 0 and half the sample rate");
    for (const auto& c : o.changes)
        if (!(c.seconds >= 0))
            throw UsageError("--at time must not be negative");

    if (o.command == "render")
    {
        const size_t wanted = o.generator == Generator::None ? 2 : 1;
        if (positional.size() != wanted)
            throw UsageError(o.generator == Generator::None ? "render needs IN.wav and OUT.wav"
                                                            : "render with a generated input needs only OUT.wav");
        if (o.generator == Generator::None)
            o.inputPath = positional[0];
        o.outputPath = positional.back();
    }
    else if (!positional.empty())
        throw UsageError(("unexpected argument \"" + positional[0] + "\"").toStdString());
    if (!o.levelGiven && o.generator == Generator::Impulse)
        o.levelDb = 0;
    return o;
}
} // namespace quiren
