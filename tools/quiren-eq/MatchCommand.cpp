/*
 * Turns a `match` command line into a saved plug-in state whose added bands move the source's
 * averaged spectrum towards the reference's. The arguments are parsed and both WAVs are read whole
 * and checked; then a processor instance, optionally loaded from a state, supplies the free band
 * slots. Both files are averaged into spectra, and their smoothed difference in dB is the target
 * handed to match::fit. The fitted bands go into the free slots of that same processor, which is
 * then serialised to the output path. Measuring has to come before installing, since the one
 * processor may also filter the source, and the report comes last because it reads its values back
 * from the parameters.
 */
#include "MatchCommand.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <iostream>

#include "Match.h"
#include "Options.h"
#include "ParamText.h"
#include "Render.h"
#include "Wav.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/State.h"

namespace quiren
{
namespace
{
// A relative path is taken from the working directory; getChildFile returns an absolute path
// unchanged.
juce::File resolve(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

struct MatchOptions
{
    // An empty path means the option was not given. parse insists on three of them, while an empty
    // statePath stays valid and means a processor with its default settings.
    juce::String referencePath, sourcePath, statePath, saveStatePath;
    int bands = 8;
    double maxGainDb = 12, smoothingOctaves = 1.0 / 6.0;
    bool midSide = false;
};

// The whole text has to be consumed by scanDecimal, so "6dB" is refused instead of being read as
// 6. Both bounds are inclusive, and `what` completes the sentence "must be ...", so it has to be
// worded to match lo and hi.
double number(const juce::String& flag, const juce::String& text, double lo, double hi, const char* what)
{
    double v = 0;
    const auto* utf8 = text.toRawUTF8();
    const size_t used = dorvieq::params::scanDecimal(utf8, v);
    if (used == 0 || used != std::strlen(utf8))
        throw UsageError((flag + " expects a number, got \"" + text + "\"").toStdString());
    if (!(std::isfinite(v) && v >= lo && v <= hi))
        throw UsageError((flag + " must be " + what + ", got " + text).toStdString());
    return v;
}

MatchOptions parse(const juce::StringArray& args)
{
    MatchOptions o;
    // Starts at 1 because args[0] is the command name. When an option is repeated, the last value
    // wins.
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances i, so the loop's own ++i then steps past the value. The reference `a` still
        // names the flag afterwards, which the later error messages rely on. The next argument is
        // taken as it stands, even when it begins with "--".
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw UsageError((a + " needs a value").toStdString());
            return args[++i];
        };
        if (a == "--reference")
            o.referencePath = value();
        else if (a == "--source")
            o.sourcePath = value();
        else if (a == "--state")
            o.statePath = value();
        else if (a == "--save-state")
            o.saveStatePath = value();
        else if (a == "--ms")
            o.midSide = true;
        else if (a == "--bands")
        {
            const auto text = value();
            const double v = number(a, text, 1, dorvieq::kNumBands, "a whole number from 1 to 24");
            // Tests the value rather than its spelling: 8.0 passes and 8.5 is refused, so the cast
            // to int below loses nothing.
            if (v != std::floor(v))
                throw UsageError(("--bands must be a whole number from 1 to 24, got " + text).toStdString());
            o.bands = (int) v;
        }
        else if (a == "--max-gain")
            o.maxGainDb = number(a, value(), 0.1, 30, "from 0.1 to 30 dB");
        else if (a == "--smoothing")
        {
            // Octaves as a number (0.1667) or as a fraction (1/6).
            const auto text = value();
            // "1/6" is split into 1 and 6 and gives 0.1667. Each part has to be a complete number,
            // so "1/6/2" and "/6" are refused, and the lower bound of 1e-9 on the divisor rules
            // out a division by zero.
            const int slash = text.indexOfChar('/');
            const double v = slash < 0 ? number(a, text, 0, 1e9, "a fraction of an octave")
                                       : number(a, text.substring(0, slash), 0, 1e9, "a fraction of an octave")
                                             / number(a, text.substring(slash + 1), 1e-9, 1e9, "a fraction of an octave");
            // The range applies to the quotient, not to its parts. The 1e-12 of slack admits 1/48
            // written out to many decimals, such as 0.0208333333333, but not a short 0.02083.
            if (!(v >= 1.0 / 48.0 - 1e-12 && v <= 1.0))
                throw UsageError(("--smoothing must be from 1/48 to 1 octave, got " + text).toStdString());
            o.smoothingOctaves = v;
        }
        else if (a.startsWith("--"))
            throw UsageError(("unknown option " + a + " for match").toStdString());
        else
            throw UsageError(("unexpected argument \"" + a + "\" (match takes --reference and --source)").toStdString());
    }
    // Checked after the loop because the options may come in any order.
    if (o.referencePath.isEmpty())
        throw UsageError("match needs --reference REF.wav");
    if (o.sourcePath.isEmpty())
        throw UsageError("match needs --source SRC.wav");
    if (o.saveStatePath.isEmpty())
        throw UsageError("match needs --save-state OUT.state");
    return o;
}

// A WAV held whole in memory, its header checked (Wav.h) before any sample
// is read.
struct WavFile
{
    juce::String path;
    std::vector<uint8_t> bytes;
    wav::Format format;

    explicit WavFile(const juce::String& p) : path(p)
    {
        const auto file = resolve(p);
        if (!file.existsAsFile())
            throw UsageError(("cannot read " + p + ": no such file").toStdString());
        const auto size = file.getSize();
        // Refused before the buffer is allocated. The extra 8 bytes are the RIFF tag and its size
        // field, which the size stored in a RIFF header does not count.
        if (size > (juce::int64) wav::kMaxRiffBytes + 8)
            throw UsageError(
                (p + " is too large (" + juce::String(size) + " bytes; at most 4 GiB are read)").toStdString());
        std::unique_ptr<juce::FileInputStream> in(file.createInputStream().release());
        if (in == nullptr || !in->openedOk())
            throw UsageError(("cannot read " + p).toStdString());
        bytes.resize((size_t) size);
        // A short read counts as a failure. An empty file skips the read and is left to
        // parseHeader to judge.
        if (size > 0 && in->read(bytes.data(), (size_t) size) != (juce::int64) size)
            throw UsageError(("cannot read " + p).toStdString());
        const auto problem = wav::parseHeader(bytes.data(), bytes.size(), format);
        if (!problem.empty())
            throw UsageError(p.toStdString() + " " + problem);
    }

    double seconds() const { return (double) format.frames / format.rate; }

    // Float WAVs can hold NaN or infinity; a spectrum around them would fit
    // a curve to damage.
    int64_t nonFiniteSamples() const
    {
        int64_t count = 0;
        // Integer samples cannot encode NaN or infinity, so those formats return 0 without being
        // decoded. The count is of samples, not frames: a stereo frame that is bad on both sides
        // adds 2.
        if (format.isFloat)
            forEachBlock(65536,
                         [&](const float* l, const float* r, int n)
                         {
                             for (int i = 0; i < n; ++i)
                                 count += (std::isfinite(l[i]) ? 0 : 1) + (r != nullptr && !std::isfinite(r[i]) ? 1 : 0);
                         });
        return count;
    }

    // Feeds every frame, in blocks, to sink(left, right or null, n).
    template <typename Sink>
    void forEachBlock(int blockSize, Sink&& sink) const
    {
        // The two buffers are reused for every block, so the pointers a sink receives are good
        // only during that call. The last block may be short: 10000 frames in blocks of 4096
        // arrive as 4096, 4096 and 1808. With no frames the sink is not called.
        std::vector<float> l((size_t) blockSize), r((size_t) blockSize);
        for (uint64_t pos = 0; pos < format.frames; pos += (uint64_t) blockSize)
        {
            const int n = (int) std::min<uint64_t>((uint64_t) blockSize, format.frames - pos);
            wav::decode(bytes.data(), format, 0, pos, (size_t) n, l.data());
            if (format.channels == 2)
                wav::decode(bytes.data(), format, 1, pos, (size_t) n, r.data());
            sink(l.data(), format.channels == 2 ? r.data() : nullptr, n);
        }
    }
};

void loadState(DorviEQAudioProcessor& proc, const juce::String& path)
{
    juce::MemoryBlock block;
    const auto file = resolve(path);
    // The size is tested before loading, so an oversized file is not pulled into memory just to be
    // rejected.
    if (file.existsAsFile() && file.getSize() > dorvieq::state::kMaxStateBytes)
        throw UsageError((path + " is too large to be a Quiren EQ state block (" + juce::String(file.getSize())
                          + " bytes)")
                             .toStdString());
    if (!file.existsAsFile() || !file.loadFileAsData(block))
        throw UsageError(("cannot read state file " + path).toStdString());
    auto xml = dorvieq::state::parseStateBlock(block.getData(), (int) block.getSize());
    if (xml == nullptr || !proc.applyStateXml(*xml))
        throw UsageError((path + " is not a Quiren EQ state block").toStdString());
}

// JUCE parameters hold a normalised value from 0 to 1; this converts it to the parameter's own
// unit, such as Hz or dB, or to the index of a choice.
float realValue(DorviEQAudioProcessor& proc, const juce::String& id)
{
    auto& p = findParameter(proc, id);
    return p.convertFrom0to1(p.getValue());
}

// The inverse of realValue. The parameter may snap the value to its step, so code that needs the
// exact stored number has to read it back, as install does.
void setReal(DorviEQAudioProcessor& proc, const juce::String& id, float v)
{
    auto& p = findParameter(proc, id);
    p.setValueNotifyingHost(p.convertTo0to1(v));
}

// Slots count from 0 but ids from 1: slot 0 with "freq" gives "b1_freq".
juce::String bandId(int slot, const char* suffix) { return "b" + juce::String(slot + 1) + "_" + suffix; }

// A slot is free when its band is switched off, whatever its other settings hold. The slots come
// back in ascending order, so the fitted bands fill the lowest free ones first.
std::vector<int> freeSlots(DorviEQAudioProcessor& proc)
{
    std::vector<int> slots;
    for (int b = 0; b < dorvieq::kNumBands; ++b)
        if (realValue(proc, bandId(b, "on")) < 0.5f)
            slots.push_back(b);
    return slots;
}

// A choice parameter's value is a position in its table, which need not equal the enum's number,
// so the enum has to be looked up. A value missing from the table yields 0, the first entry.
template <typename T, size_t N>
int displayIndex(const std::array<dorvieq::ChoiceEntry<T>, N>& table, T value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i].value == value)
            return (int) i;
    return 0;
}

// Writes one fitted band into a free slot: every parameter of the slot back
// to its default first (an unused slot may keep old dynamics or routing),
// then the fitted values. Returns the band as the parameters hold it (gains
// snap to 0.01 dB), with the gain the signal path plays (scaled by amount).
match::Band install(DorviEQAudioProcessor& proc, int slot, const match::Band& band, dorvieq::ChannelMode chan,
                    double amountFactor)
{
    for (const char* suffix :
         { "on", "type", "freq", "gain", "q", "slope", "chan", "dynOn", "dynThr", "dynAtk", "dynRel", "dynRange" })
    {
        auto& p = findParameter(proc, bandId(slot, suffix));
        p.setValueNotifyingHost(p.getDefaultValue());
    }
    setReal(proc, bandId(slot, "type"), (float) displayIndex(dorvieq::kBandTypeChoices, band.type));
    setReal(proc, bandId(slot, "freq"), (float) band.freqHz);
    // Divided here because the signal path multiplies by the amount: 5 dB at 30 % is stored as
    // 16.67 dB, and reading it back below gives 16.67 * 0.3 = 5.001 dB.
    setReal(proc, bandId(slot, "gain"), (float) (band.gainDb / amountFactor));
    setReal(proc, bandId(slot, "q"), (float) band.q);
    // The fit computes its responses with DB12, so the slot needs the same slope for the played
    // curve to match the fitted one.
    setReal(proc, bandId(slot, "slope"), (float) displayIndex(dorvieq::kSlopeChoices, (int) dorvieq::DB12));
    setReal(proc, bandId(slot, "chan"), (float) displayIndex(dorvieq::kChannelChoices, chan));
    setReal(proc, bandId(slot, "on"), 1.0f);
    // Starts from the fitted band so that type and channel carry over; residualRmsDb later uses
    // the channel to pick the bands that belong to each target.
    auto stored = band;
    stored.freqHz = realValue(proc, bandId(slot, "freq"));
    stored.gainDb = realValue(proc, bandId(slot, "gain")) * amountFactor;
    stored.q = realValue(proc, bandId(slot, "q"));
    return stored;
}

juce::String paramText(DorviEQAudioProcessor& proc, const juce::String& id)
{
    auto& p = findParameter(proc, id);
    return p.getText(p.getValue(), 64);
}

juce::String db(double v) { return juce::String(v, 2) + " dB"; }
} // namespace

const char* matchUsageText()
{
    return "  quiren-eq match --reference REF.wav --source SRC.wav --save-state OUT.state\n"
           "      [--bands N] [--max-gain DB] [--smoothing OCT] [--ms] [--state IN.state]\n";
}

int runMatch(const juce::StringArray& args)
{
    const auto o = parse(args);
    // Everything that can be refused is refused before the analysis starts.
    const auto outProblem = wav::outputPathProblem(o.saveStatePath.toStdString());
    // outputPathProblem returns an empty string when it finds nothing wrong. The rfind with
    // position 0 is a starts-with test: messages that already begin with "cannot" are shown
    // unchanged, others get the prefix.
    if (!outProblem.empty())
        throw UsageError(outProblem.rfind("cannot", 0) == 0 ? outProblem : "cannot write state: " + outProblem);
    const WavFile reference(o.referencePath), source(o.sourcePath);
    const int rate = reference.format.rate;
    // Nothing here resamples, and from this point the one `rate` describes both spectra, the
    // processor and the fit.
    if (source.format.rate != rate)
        throw UsageError((o.referencePath + " is at " + juce::String(rate) + " Hz and " + o.sourcePath + " at "
                          + juce::String(source.format.rate) + " Hz; both must have the same rate")
                             .toStdString());
    const auto minFrames = match::minimumFrames(rate);
    for (const auto* f : { &reference, &source })
    {
        if ((int64_t) f->format.frames < minFrames)
            throw UsageError((f->path + " is too short to measure (" + juce::String(f->seconds(), 2)
                              + " s; at least " + juce::String((double) minFrames / rate, 2) + " s at "
                              + juce::String(rate) + " Hz)")
                                 .toStdString());
        if (o.midSide && f->format.channels != 2)
            throw UsageError((f->path + " is mono; --ms needs stereo files").toStdString());
        if (const auto bad = f->nonFiniteSamples(); bad > 0)
            throw UsageError(
                (f->path + " holds " + juce::String(bad) + " samples that are not finite numbers").toStdString());
    }

    auto proc = std::make_unique<DorviEQAudioProcessor>();
    if (o.statePath.isNotEmpty())
        loadState(*proc, o.statePath);
    const auto slots = freeSlots(*proc);
    // Demands a slot for every requested band, although the fit may return fewer. That keeps
    // slots[k] in range when the bands are installed, since fit adds no more than the limit.
    if ((int) slots.size() < o.bands)
        throw UsageError(("--bands " + juce::String(o.bands) + " needs " + juce::String(o.bands)
                          + " free band slots, " + (o.statePath.isEmpty() ? juce::String("the state") : o.statePath)
                          + " has " + juce::String((int) slots.size()))
                             .toStdString());
    // The signal path scales every band's gain by the amount.
    const double amountFactor = realValue(*proc, "amount") / 100.0;
    // install divides by this factor, so amounts below 1 % are turned away here.
    if (amountFactor < 0.01)
        throw UsageError((o.statePath + " has its amount at 0 %, so no band would have an effect").toStdString());

    constexpr int kBlock = 4096;
    match::SpectrumAverager refSpectrum(rate, o.midSide), srcSpectrum(rate, o.midSide);
    // The reference is measured as it is; only the source may pass through the processor.
    reference.forEachBlock(kBlock, [&](const float* l, const float* r, int n) { refSpectrum.push(l, r, n); });
    if (o.statePath.isEmpty())
        source.forEachBlock(kBlock, [&](const float* l, const float* r, int n) { srcSpectrum.push(l, r, n); });
    else
    {
        // The new bands come on top of what the state already does to the
        // source, so the source is measured as it leaves the processor.
        const int channels = source.format.channels;
        // The layout follows the source's channel count and has to be set before prepareToPlay, so
        // that the processor is prepared for the buffers it will get.
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        if (!proc->setBusesLayout(layout))
            throw UsageError("the processor refused the bus layout");
        proc->setRateAndBufferSizeDetails(rate, kBlock);
        proc->prepareToPlay(rate, kBlock);
        juce::AudioBuffer<float> block(channels, kBlock);
        juce::MidiBuffer midi;
        // One timer tick per tenth of a second of audio, counted in frames rather than wall-clock
        // time. At 48000 Hz the period is 4800 frames: the block starting at 4096 gets no tick,
        // the one at 8192 does, and the next is due at 9600. A block triggers at most one tick.
        const juce::int64 timerPeriod = rate / 10;
        juce::int64 pos = 0, nextTimer = timerPeriod;
        source.forEachBlock(kBlock,
                            [&](const float* l, const float* r, int n)
                            {
                                if (pos >= nextTimer)
                                {
                                    proc->timerCallback();
                                    nextTimer += timerPeriod;
                                }
                                // The final true keeps the existing allocation, so a short last
                                // block only lowers the sample count. processBlock works in place,
                                // hence the copy of the decoded samples.
                                block.setSize(channels, n, false, false, true);
                                block.copyFrom(0, 0, l, n);
                                if (channels == 2)
                                    block.copyFrom(1, 0, r, n);
                                proc->processBlock(block, midi);
                                srcSpectrum.push(block.getReadPointer(0),
                                                 channels == 2 ? block.getReadPointer(1) : nullptr, n);
                                pos += n;
                            });
        proc->releaseResources();
    }

    const auto grid = match::logGrid(match::highHzFor(rate));
    const char* channelNames[2] = { "mid", "side" };
    const auto top = match::highHzFor(rate);
    // The one decimal guarantees a point that stops the trimming of zeros: 20000 becomes "20.0",
    // then "20.", then "20 kHz", without losing the zero of 20.
    const auto rangeTop = top >= 1000 ? juce::String(top / 1000, 1).trimCharactersAtEnd("0").trimCharactersAtEnd(".")
                                            + " kHz"
                                      : juce::String(juce::roundToInt(top)) + " Hz";
    std::vector<std::vector<double>> targets;
    // The index c runs in step with the targets, with Band::channel and with channelNames: 0 is
    // mid, 1 is side. Without --ms only mid is fitted.
    for (int c = 0; c < (o.midSide ? 2 : 1); ++c)
    {
        const auto refPower = c == 0 ? refSpectrum.midPower() : refSpectrum.sidePower();
        const auto srcPower = c == 0 ? srcSpectrum.midPower() : srcSpectrum.sidePower();
        // 16-bit dither alone measures about -101 dB here.
        constexpr double kSilenceDb = -100;
        // Holds references to the powers and paths around it, so it must not outlive this pass of
        // the loop.
        struct Measured
        {
            const std::vector<double>& power;
            const juce::String& path;
            bool throughState;
        };
        for (const auto& m : { Measured { refPower, o.referencePath, false },
                               Measured { srcPower, o.sourcePath, o.statePath.isNotEmpty() } })
            if (match::levelInRangeDb(m.power, rate) < kSilenceDb)
                throw UsageError((m.path + (c == 0 ? " is silent" : " has no side signal")
                                  + (m.throughState ? " through " + o.statePath : juce::String())
                                  + " (below -100 dBFS from 30 Hz to " + rangeTop + ")")
                                     .toStdString());
        const auto refDb = match::smoothedDb(refPower, rate, grid, o.smoothingOctaves);
        const auto srcDb = match::smoothedDb(srcPower, rate, grid, o.smoothingOctaves);
        if (refDb.size() != grid.size() || srcDb.size() != grid.size()) // no power at all: caught above
            throw UsageError("cannot measure the spectra of " + o.referencePath.toStdString() + " and "
                             + o.sourcePath.toStdString());
        // The gain the bands should supply at each grid point: a reference at -30 dB over a source
        // at -36 dB asks for +6 dB.
        std::vector<double> target(grid.size());
        for (size_t i = 0; i < grid.size(); ++i)
            target[i] = refDb[i] - srcDb[i];
        targets.push_back(std::move(target));
    }

    // A stored gain is limited to +-30 dB before the amount scales it.
    match::FitLimits limits { o.bands, std::min(o.maxGainDb, 30.0 * amountFactor) };
    // The limit is in played dB: with the amount at 50 % and --max-gain 20 it is min(20, 15) = 15,
    // which install stores as 30. The bands come back grouped by channel, mid first, and by rising
    // frequency within each.
    const auto result = match::fit(targets, grid, rate, limits);

    std::vector<match::Band> stored;
    std::vector<int> usedSlots;
    for (size_t k = 0; k < result.bands.size(); ++k)
    {
        const auto& band = result.bands[k];
        // Without --ms the curve measured on mid is applied to both channels alike.
        const auto chan = !o.midSide ? dorvieq::STEREO : (band.channel == 0 ? dorvieq::MID : dorvieq::SIDE);
        stored.push_back(install(*proc, slots[k], band, chan, amountFactor));
        usedSlots.push_back(slots[k]);
    }
    // Taken after the installs, so it holds the loaded settings and the new bands together. It is
    // written even when the fit found no band worth adding.
    juce::MemoryBlock state;
    proc->getStateInformation(state);
    writeFileAtomically(resolve(o.saveStatePath), state.getData(), state.getSize());

    std::cout << "matched " << o.sourcePath << " (" << juce::String(source.seconds(), 1) << " s) to "
              << o.referencePath << " (" << juce::String(reference.seconds(), 1) << " s) at " << rate << " Hz, "
              << (o.midSide ? "mid and side" : "mid") << ", smoothing " << juce::String(o.smoothingOctaves, 4)
              << " octave\n";
    std::cout << "band\tchannel\ttype\tfreq\tgain\tq\n";
    for (size_t k = 0; k < stored.size(); ++k)
    {
        const int s = usedSlots[k];
        // The empty suffix gives "b3_", and dropping the last character leaves "b3". The gain
        // shown is the stored one, before the amount scales it.
        std::cout << bandId(s, "").dropLastCharacters(1) << '\t' << paramText(*proc, bandId(s, "chan")) << '\t'
                  << paramText(*proc, bandId(s, "type")) << '\t' << paramText(*proc, bandId(s, "freq")) << '\t'
                  << paramText(*proc, bandId(s, "gain")) << '\t' << paramText(*proc, bandId(s, "q")) << '\n';
    }
    if (stored.empty())
        std::cout << "(no band lowers the residual)\n";
    else if (std::abs(amountFactor - 1.0) > 1e-6)
        std::cout << "amount " << paramText(*proc, "amount") << ": the gains above are stored so that they play as "
                  << "fitted at this amount\n";
    for (size_t c = 0; c < targets.size(); ++c)
    {
        // Recomputed from the bands as the parameters hold them, so the figure includes their
        // rounding, unlike the fit's own rmsAfterDb.
        const double after = match::residualRmsDb(targets[c], stored, (int) c, rate, grid);
        std::cout << "residual " << channelNames[c] << ": " << db(result.channels[c].rmsBeforeDb) << " RMS before, "
                  << db(after) << " RMS after (30 Hz to " << rangeTop << ")\n";
        // The mean of target minus model, which the RMS figures leave out: a reference that is 6
        // dB louder at every frequency gives a residual of 0 and a level of 6 dB.
        const double level = result.channels[c].levelOffsetDb;
        std::cout << "level " << channelNames[c] << ": the reference is " << db(std::abs(level))
                  << (level >= 0 ? " louder" : " quieter") << " than the matched source (not applied)\n";
    }
    std::cout << "state: " << resolve(o.saveStatePath).getFullPathName() << "\n";
    return 0;
}
} // namespace quiren
