/*
 * Turns command-line arguments into one Options value, or throws UsageError with a message for the
 * user. parseOptions walks the arguments once and stores what it finds; numbers pass through
 * numberIn or wholeIn down to number, and ID=TEXT pairs through parseAssignment. Checks that
 * relate one option to another wait until the walk is over, because options may come in any order.
 * Parameter IDs, preset names and paths are stored without being looked up. isValidUtf8 works on
 * raw bytes and shares no state with the parser.
 */
#include "Options.h"

#include <cmath>
#include <cstring>

#include "core/Parameters.h"

namespace quiren
{
namespace
{
// The whole argument must be one decimal number: no blanks, no unit, no
// "inf" or "nan", nothing left over.
double number(const juce::String& flag, const juce::String& text)
{
    double v = 0;
    const auto* utf8 = text.toRawUTF8();
    const size_t used = dorvieq::params::scanDecimal(utf8, v);
    if (used == 0 || used != std::strlen(utf8))
        throw UsageError((flag + " expects a number, got \"" + text + "\"").toStdString());
    // Stops infinity and NaN here, so callers can compare, round and cast the result without
    // testing for them.
    if (!std::isfinite(v))
        throw UsageError((flag + " " + text + " is out of range").toStdString());
    return v;
}

// Both bounds are inclusive. The text in what completes the sentence "must be ...", so it has to
// describe the same range as lo and hi.
double numberIn(const juce::String& flag, const juce::String& text, double lo, double hi, const char* what)
{
    const double v = number(flag, text);
    if (!(v >= lo && v <= hi))
        throw UsageError((flag + " must be " + what + ", got " + text).toStdString());
    return v;
}

int wholeIn(const juce::String& flag, const juce::String& text, int lo, int hi, const char* what)
{
    // The range check comes first because the bounds are ints: once it has passed, the cast at the
    // end cannot overflow. For --channels, 1.5 lies within 1 to 2 but is refused next, since its
    // floor is 1.
    const double v = numberIn(flag, text, lo, hi, what);
    if (v != std::floor(v))
        throw UsageError((flag + " must be " + what + " (a whole number), got " + text).toStdString());
    return (int) v;
}
} // namespace

// Reads one sequence per turn: the lead byte gives the number of continuation bytes and the first
// payload bits, the loop adds six bits per continuation byte, and the finished code point is then
// checked. An empty string is valid.
bool isValidUtf8(const char* s) noexcept
{
    // Plain char may be signed; as unsigned bytes, values from 0x80 up compare as large numbers
    // and do not pass the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0)
    {
        const unsigned char c = *p;
        int extra;
        juce::uint32 cp;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = c & 0x1f;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = c & 0x0f;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = c & 0x07;
        }
        else
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((p[k] & 0xc0) != 0x80) // also stops at the terminating zero
                return false;
            // For the bytes C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (p[k] & 0x3f);
        }
        // Indexed by the number of continuation bytes, this is the smallest code point that needs
        // that length. C0 80 decodes to 0, below 0x80, so it is refused as overlong. The test also
        // refuses surrogates and values above 0x10ffff, such as F4 90 80 80, which gives 0x110000.
        static constexpr juce::uint32 kMinForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < kMinForLength[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += extra + 1;
    }
    return true;
}

const char* usageText()
{
    return "usage:\n"
           "  quiren-eq render (IN.wav | --impulse | --sine HZ | --noise) OUT.wav [options]\n"
           "      --seconds S  --rate HZ  --channels 1|2  --level DBFS   (generated input)\n"
           "      --set ID=TEXT (repeatable)  --at SECONDS ID=TEXT (repeatable)\n"
           "      --preset NAME  --state FILE  --save-state FILE  --block N  --trim-latency\n"
           "  quiren-eq params [--preset NAME | --state FILE] [--set ID=TEXT ...]\n"
           "  quiren-eq info [--preset NAME | --state FILE] [--set ID=TEXT ...] [--rate HZ] [--block N]\n"
           "  quiren-eq presets   (the factory presets, then the user's)\n";
}

// Splits at the first equals sign, so the text may hold more of them: a = "b=c" gives the id a and
// the text b=c. Trimming happens before the quotes come off, so blanks inside the quotes survive.
Assignment parseAssignment(const juce::String& arg)
{
    const int eq = arg.indexOfChar('=');
    // indexOfChar gives -1 when there is no equals sign and 0 when nothing stands before it; both
    // are refused. An empty text after the sign is accepted.
    if (eq <= 0)
        throw UsageError(("expected ID=TEXT, got \"" + arg + "\"").toStdString());
    auto text = arg.substring(eq + 1).trim();
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (text.length() >= 2 && text.startsWithChar('"') && text.endsWithChar('"'))
        text = text.substring(1, text.length() - 1);
    return { arg.substring(0, eq).trim(), text };
}

// When a single-valued option is repeated, the last one wins, while --set and --at add to their
// lists in the order given.
Options parseOptions(const juce::StringArray& args)
{
    Options o;
    if (args.isEmpty())
        throw UsageError("missing command (render, params, info or presets)");
    o.command = args[0];
    if (o.command != "render" && o.command != "params" && o.command != "info" && o.command != "presets")
        throw UsageError(
            ("unknown command \"" + o.command + "\" (render, params, info or presets)").toStdString());

    // Collected now and given a meaning after the loop, because a generator option further along
    // changes how many paths are expected.
    std::vector<juce::String> positional;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Looks k places ahead without moving i, so a branch that takes a value must advance i
        // itself, or the value would be read again as an argument. A following option is taken as
        // the value too: in --sine --noise, the text --noise goes to the number parser.
        auto value = [&](int k = 1) -> juce::String
        {
            if (i + k >= args.size())
                throw UsageError((a + " needs a value").toStdString());
            return args[i + k];
        };
        if (a == "--impulse")
            o.generator = Generator::Impulse;
        else if (a == "--noise")
            o.generator = Generator::Noise;
        else if (a == "--sine")
        {
            o.generator = Generator::Sine;
            // 384000 is half the highest rate allowed. The limit for the chosen rate is tested
            // after the loop, since --rate may still follow.
            o.sineHz = numberIn(a, value(), 1e-3, 384000, "a frequency in Hz");
            ++i;
        }
        else if (a == "--seconds")
        {
            o.seconds = numberIn(a, value(), 1e-6, 3600, "above 0 and at most 3600");
            ++i;
        }
        else if (a == "--rate")
        {
            o.rate = wholeIn(a, value(), 8000, 768000, "between 8000 and 768000 Hz");
            ++i;
        }
        else if (a == "--level")
        {
            o.levelDb = numberIn(a, value(), -200, 24, "between -200 and +24 dBFS");
            // Records that the user chose a level, even one equal to the default, so the impulse
            // default at the end leaves it alone.
            o.levelGiven = true;
            ++i;
        }
        else if (a == "--channels")
        {
            o.channels = wholeIn(a, value(), 1, 2, "1 or 2");
            ++i;
        }
        else if (a == "--block")
        {
            o.block = wholeIn(a, value(), 1, 65536, "between 1 and 65536");
            ++i;
        }
        else if (a == "--set")
        {
            o.sets.push_back(parseAssignment(value()));
            ++i;
        }
        else if (a == "--at")
        {
            // The time is one place ahead and the assignment two, hence the step of 2 below. If
            // the assignment is missing, value(2) reports it.
            o.changes.push_back(
                { numberIn(a, value(), 0, 3600, "a time from 0 to 3600 s"), parseAssignment(value(2)) });
            i += 2;
        }
        else if (a == "--state")
        {
            o.statePath = value();
            ++i;
        }
        else if (a == "--preset")
        {
            o.presetName = value();
            if (o.presetName.trim().isEmpty())
                throw UsageError("--preset needs a name");
            ++i;
        }
        else if (a == "--save-state")
        {
            o.saveStatePath = value();
            ++i;
        }
        else if (a == "--trim-latency")
            o.trimLatency = true;
        else if (a.startsWith("--"))
            throw UsageError(("unknown option " + a).toStdString());
        else
            positional.push_back(a);
    }

    // From here on the finished Options is checked as a whole, which covers the struct's default
    // values as well as the parsed ones.
    if (o.channels != 1 && o.channels != 2)
        throw UsageError("--channels must be 1 or 2");
    if (o.block < 1 || o.block > 65536)
        throw UsageError("--block must be between 1 and 65536");
    if (!(o.rate >= 8000 && o.rate <= 768000))
        throw UsageError("--rate must be between 8000 and 768000 Hz");
    if (!(o.seconds > 0 && o.seconds <= 3600))
        throw UsageError("--seconds must be above 0 and at most 3600");
    // The limit is strict: at 48000 Hz, 23999 Hz passes and 24000 Hz is refused.
    if (o.generator == Generator::Sine && !(o.sineHz > 0 && o.sineHz < o.rate / 2))
        throw UsageError("--sine frequency must be between 0 and half the sample rate");
    for (const auto& c : o.changes)
        if (!(c.seconds >= 0))
            throw UsageError("--at time must not be negative");

    if (o.presetName.isNotEmpty() && o.statePath.isNotEmpty())
        throw UsageError("--preset and --state both set every parameter: give one");
    if (o.command == "presets" && (o.presetName.isNotEmpty() || o.statePath.isNotEmpty() || !o.sets.empty()))
        throw UsageError("presets takes no options");
    if (o.command == "render")
    {
        const size_t wanted = o.generator == Generator::None ? 2 : 1;
        if (positional.size() != wanted)
            throw UsageError(o.generator == Generator::None ? "render needs IN.wav and OUT.wav"
                                                            : "render with a generated input needs only OUT.wav");
        if (o.generator == Generator::None)
            o.inputPath = positional[0];
        // The count check above guarantees at least one entry, and the output path is the last one
        // with or without an input file.
        o.outputPath = positional.back();
    }
    else if (!positional.empty())
        throw UsageError(("unexpected argument \"" + positional[0] + "\"").toStdString());
    // An impulse without --level plays at 0 dBFS, a gain of 1, instead of the general default of
    // -6. This has to follow the loop, as --level may stand before or after --impulse.
    if (!o.levelGiven && o.generator == Generator::Impulse)
        o.levelDb = 0;
    return o;
}
} // namespace quiren
