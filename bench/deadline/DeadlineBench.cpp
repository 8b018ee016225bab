// Per-block cost under automation, paced to the clock: each phase mode with
// 24 bells, a band gain moving every block (as a host's automation would set
// it, on the audio thread before the block), beside LSP's 16-band FIR
// equaliser (x16 stereo, FIR mode) in the same process, block by block on the
// same signal. Prints p50 / p99 / max µs per block, the budget share of the
// worst block, the mean ns per stereo frame, and the machine's load.
//
//   dorvieq_deadline_bench [--seconds S] [--warmup S] [--engines-only] [--config RATE/BLOCK ...]
//
// Real time: the kernels are built on the processor's background thread, so
// the warm-up is counted in wall time (the first kernels take tens of ms to
// build, and until then a phase mode plays the cheap delayed dry signal).
// The loop sleeps to each block's deadline on the clock, as a host would;
// SCHED_FIFO is asked for and its absence printed.

#include "core/PluginProcessor.h"
#include "engines/PartitionedConv.h"
#include "engines/SpectralEngine.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Spaces n frequencies evenly on a log scale, both ends included: i = 0 gives 40 Hz and i = n - 1
// gives 16 kHz. With n = 24 each step is a factor of about 1.30, and i = 11 lands near 702 Hz. n
// must be at least 2, since n - 1 is the divisor.
double spread(int i, int n) { return 40.0 * std::pow(16000.0 / 40.0, (double) i / (n - 1)); }

std::string loadAverage()
{
    // The first three fields are the 1, 5 and 15 minute load averages. If the file can't be read
    // the strings stay empty and the report just shows blanks.
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- the peer, through lilv --------------------------------------------------
std::map<std::string, LV2_URID> uridMap;
// The name of URID id sits at index id - 1, so entries may only be appended; removing or sorting
// them would change what ids already handed to the plugin mean.
std::vector<std::string> uridNames;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* u)
{
    auto it = uridMap.find(u);
    if (it != uridMap.end())
        return it->second;
    // The name is appended before the size is read, so the first id is 1. LV2 reserves 0 for "no
    // URID".
    uridNames.emplace_back(u);
    return uridMap[u] = (LV2_URID) uridNames.size();
}
const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID id)
{
    // Id 0 and ids that were never handed out give null instead of reading outside the vector.
    return id >= 1 && id <= uridNames.size() ? uridNames[id - 1].c_str() : nullptr;
}

// Minimal LV2 host for one stereo plugin. Call open() once, then set() and run() as often as
// needed. The plugin and the feature structs hold raw addresses of members and of vector storage
// in here, so a Peer must not be copied or moved, and its port vectors must not be resized after
// open().
struct Peer
{
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    // One value per port, indexed by port number; entries of non-control ports stay at 0. The
    // plugin reads and writes these floats in place.
    std::vector<float> controls;
    std::map<std::string, uint32_t> bySymbol;
    std::vector<std::vector<float>> audio;
    std::vector<int> audioIn, audioOut;
    // Built from 64-bit words so that each buffer has the 8-byte alignment LV2 atoms need.
    std::vector<std::vector<uint64_t>> atoms;
    int32_t blockLen = 0, seqSize = 65536;
    float rateF = 0;
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    std::vector<LV2_Options_Option> options;
    // fOptions starts without data because the options array is only filled in open().
    LV2_Feature fMap { LV2_URID__map, &map }, fUnmap { LV2_URID__unmap, &unmap },
        fBounded { LV2_BUF_SIZE__boundedBlockLength, nullptr }, fOptions { LV2_OPTIONS__options, nullptr };

    // Loads the plugin, connects every port and activates it. Returns false if the plugin isn't
    // installed, can't be instantiated or isn't two-in, two-out; the destructor cleans up after
    // each of these cases, so the caller only has to leave the object alone.
    bool open(const char* uriText, double rate, int block)
    {
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, uriText);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr)
            return false;
        // Set before instantiation because the options below pass pointers to these members, not
        // values. Minimum, maximum and nominal block length share one variable, as run() is called
        // with the same block size throughout.
        blockLen = block;
        rateF = (float) rate;
        const LV2_URID tInt = mapUri(nullptr, LV2_ATOM__Int), tFloat = mapUri(nullptr, LV2_ATOM__Float);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), tInt,
              &blockLen },
            { LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), tInt,
              &blockLen },
            { LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), tInt,
              &blockLen },
            { LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), tInt, &seqSize },
            { LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_PARAMETERS__sampleRate), sizeof(float), tFloat, &rateF },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
        };
        // Taken only after the assignment above, which allocates the vector's storage. The
        // all-zero last entry marks the end of the options, as the null pointer does for the
        // features below.
        fOptions.data = options.data();
        const LV2_Feature* features[] = { &fMap, &fUnmap, &fBounded, &fOptions, nullptr };
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr)
            return false;
        LilvNode* nIn = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* nAudio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* nCtl = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* nAtom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const uint32_t n = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        // The three vectors get their final size before the loop connects ports: growing them
        // later would move the storage and leave the plugin with dangling pointers.
        controls.assign(n, 0.0f);
        audio.resize(n);
        atoms.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
            const bool in = lilv_port_is_a(plugin, p, nIn);
            bySymbol[lilv_node_as_string(lilv_port_get_symbol(plugin, p))] = i;
            if (lilv_port_is_a(plugin, p, nAudio))
            {
                audio[i].assign((size_t) block, 0.0f);
                (in ? audioIn : audioOut).push_back((int) i);
                lilv_instance_connect_port(instance, i, audio[i].data());
            }
            else if (lilv_port_is_a(plugin, p, nCtl))
            {
                // lilv reports NaN for a port that declares no default; 0 stands in for it. Output
                // controls pass through here too and need a valid address just as much.
                controls[i] = std::isnan(defs[i]) ? 0.0f : defs[i];
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
            else if (lilv_port_is_a(plugin, p, nAtom))
            {
                // 8192 words of 8 bytes are 65536 bytes, the sequence size announced through
                // seqSize. Change both together.
                atoms[i].assign(8192, 0);
                lilv_instance_connect_port(instance, i, atoms[i].data());
            }
            else
                lilv_instance_connect_port(instance, i, nullptr);
        }
        for (LilvNode* node : { nIn, nAudio, nCtl, nAtom })
            lilv_node_free(node);
        // Activation has to come after the ports are connected and before the first run.
        lilv_instance_activate(instance);
        // run() indexes the first two audio inputs, so any other layout is refused here.
        return audioIn.size() == 2 && audioOut.size() == 2;
    }
    // Writes straight into the connected control, so the plugin sees the value at its next run. An
    // unknown symbol is ignored without a message, and the control concerned then stays at its
    // default.
    void set(const std::string& sym, float v)
    {
        auto it = bySymbol.find(sym);
        if (it != bySymbol.end())
            controls[it->second] = v;
    }
    // n must not exceed the block size given to open(), which fixed the length of the audio
    // buffers. The output stays in the audioOut buffers and isn't read back.
    void run(const float* l, const float* r, int n)
    {
        std::copy(l, l + n, audio[(size_t) audioIn[0]].data());
        std::copy(r, r + n, audio[(size_t) audioIn[1]].data());
        // Atom inputs an empty sequence, outputs room for one.
        for (size_t i = 0; i < atoms.size(); ++i)
            if (!atoms[i].empty())
            {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms[i].data());
                seq->atom.type = mapUri(nullptr, LV2_ATOM__Sequence);
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->body.unit = seq->body.pad = 0;
            }
        lilv_instance_run(instance, (uint32_t) n);
    }
    ~Peer()
    {
        // The instance goes before the world it was created from. A non-null instance has also
        // been activated, because open() has no early return between the two steps, so
        // deactivating is valid here.
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        if (world != nullptr)
            lilv_world_free(world);
    }
};

// ---- ours ---------------------------------------------------------------------
juce::RangedAudioParameter* param(juce::AudioProcessor& p, const juce::String& id)
{
    // Walks all parameters comparing id strings, which is fine for setup but too slow for a
    // measured block.
    for (auto* base : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*>(base))
            if (r->getParameterID() == id)
                return r;
    return nullptr;
}
// Takes v in the parameter's own units (dB, Hz, a choice index) and converts it to the 0 to 1
// range JUCE expects. An unknown id is ignored.
void setReal(juce::AudioProcessor& p, const juce::String& id, float v)
{
    if (auto* r = param(p, id))
        r->setValueNotifyingHost(r->convertTo0to1(v));
}

struct Stats
{
    std::vector<double> us;
    // Picks the sorted value at index floor(q * n) without interpolating: of 4 values, q = 0.5
    // takes s[2], the upper of the middle two. The min() keeps q = 1 inside the vector. With 100
    // values or fewer, p99 is simply the maximum. Sorting a copy leaves us in call order.
    double p(double q) const
    {
        std::vector<double> s = us;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0.0 : s[std::min(s.size() - 1, (size_t) (q * (double) s.size()))];
    }
    double max() const { return us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()); }
    double mean() const
    {
        double t = 0;
        for (double v : us)
            t += v;
        return us.empty() ? 0.0 : t / (double) us.size();
    }
};

// CPU time used by the calling thread alone. Time spent asleep or preempted isn't counted, and
// neither is work done on other threads, such as kernel builds in the background.
double threadMicros()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec * 1e-3;
}

void sleepUntil(timespec& next, long stepNs)
{
    // Adds to the previous deadline rather than to the current time, so small wake-up delays don't
    // add up. At 48 kHz with 128 frames the step is 2666667 ns. The loop carries whole seconds,
    // keeping tv_nsec in the range clock_nanosleep accepts.
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1000000000L)
    {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Moving the deadline up to now drops the time lost; otherwise the following blocks would run
    // back to back until the loop had caught up.
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
        next = now; // behind: go on at once, as a host's next callback would
    else
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// The engines alone on mid and side, not paced: what of a block's cost is the
// long convolution's and what the spectral stage's. A new kernel bank (of the
// mode's length) every 25 ms of audio, crossfaded over about 30 ms as the
// processor does.
void runEngines(double rate, int block, double seconds)
{
    using namespace dorvieq::engines;
    // Rate as a rounded multiple of 48 kHz: 44100 gives 1, 192000 gives 4. Kernel lengths scale
    // with it, so the Linear row has 32767 taps at 48 kHz and 131071 at 192 kHz.
    const int r = (int) std::lround(rate / 48000.0);
    const double budget = 1e6 * block / rate;
    const int frames = (int) (seconds * rate);
    std::vector<double> mid((size_t) block), side((size_t) block);
    uint32_t seed = 77u;
    auto rnd = [&]
    {
        // Linear congruential generator that relies on uint32_t wrapping modulo 2^32. Dividing by
        // 2^32 and subtracting 0.5 gives values from -0.5 up to, but not including, 0.5. The fixed
        // seed repeats the same signal on every run.
        seed = seed * 1664525u + 1013904223u;
        return (double) seed / 4294967296.0 - 0.5;
    };
    struct Row
    {
        const char* name;
        int taps;
        bool spectral;
    };
    const Row rows[] = { { "  partitioned, Linear length", 32768 * r - 1, false },
                         { "  partitioned, Quiren length", 65024 * r - 1, false },
                         { "  spectral stage (Quiren)", 0, true } };
    for (const auto& row : rows)
    {
        auto conv = std::make_unique<PartitionedConv>();
        auto spectralEngine = std::make_unique<SpectralEngine>();
        conv->setRate(r);
        spectralEngine->setRate(r);
        // The spectral row has no taps; max() keeps the vector non-empty all the same.
        std::vector<float> taps((size_t) std::max(1, row.taps));
        auto publishKernel = [&]
        {
            // Noise under a decay from 1 down to about e^-6 (0.0025) at the last tap, different
            // for each bank. Both channels are loaded before publish() is called with the index
            // that the first load returned.
            for (size_t i = 0; i < taps.size(); ++i)
                taps[i] = (float) (rnd() * std::exp(-6.0 * (double) i / (double) taps.size()));
            const int p = conv->loadKernel(0, taps.data(), (int) taps.size());
            conv->loadKernel(1, taps.data(), (int) taps.size());
            conv->publish(p, 1, false, 2);
        };
        if (!row.spectral)
            publishKernel();
        // Turns 30 ms into a number of convolver blocks, at least one: 1440 samples at 48 kHz,
        // divided by the block size and rounded.
        conv->setCrossfadeBlocks(std::max(1, (int) std::lround(0.03 * rate / conv->blockSize())));
        std::vector<float> gains((size_t) spectralEngine->bins(), 1.0f);
        Stats st;
        // Calls by what happened in them: 0 no boundary, 1 a block boundary,
        // 2 a long (K) boundary, 3 a swap began, 4 a swap began at a long boundary.
        Stats by[5];
        const char* const whatNames[5] = { "none", "block", "long", "swap", "swap+long" };
        // 1200 samples at 48 kHz. Swaps happen only between calls, so with 128-frame blocks a new
        // bank is due after 10 calls, or 1280 samples.
        const int every = (int) (0.025 * rate);
        uint32_t playedBefore = conv->playingBank();
        for (int done = 0, sinceSwap = 0; done < frames; done += block, sinceSwap += block)
        {
            for (int i = 0; i < block; ++i)
                mid[(size_t) i] = rnd(), side[(size_t) i] = 0.1 * rnd();
            // While the previous bank is still pending the swap is put off, not skipped: sinceSwap
            // keeps growing, so the next bank goes out at the first call that finds the hand-off
            // done. Building and loading it stay outside the timed span.
            if (!row.spectral && sinceSwap >= every && !conv->handOffPending())
            {
                publishKernel();
                sinceSwap = 0;
            }
            const double t0 = threadMicros();
            if (row.spectral)
                spectralEngine->processPair(mid.data(), side.data(), block, gains.data(), gains.data());
            else
                conv->processPair(mid.data(), side.data(), block, true);
            const double t1 = threadMicros();
            if (done >= (int) rate) // the first second fills the delay lines
            {
                st.us.push_back(t1 - t0);
                // The spectral stage is given a hop of a quarter frame, the convolver one of its
                // own block size.
                const int hop = row.spectral ? spectralEngine->frameSize() / 4 : conv->blockSize();
                const int K = conv->blockSize() * PartitionedConv::kBlocksPerLong;
                // The integer division changes when the call passes a multiple of hop. With a hop
                // of 512 and 128-frame calls, done = 384 gives 512 / 512 = 1 against 384 / 512 =
                // 0, a crossing. This works because done counts every sample the engine has
                // received since it was created for this row.
                const bool crossesBlock = (done + block) / hop != done / hop;
                const bool crossesLong = (done + block) / K != done / K;
                const bool swapBegan = !row.spectral && conv->crossfading() && conv->playingBank() != playedBefore;
                // Each call goes into exactly one group, the rarer event winning: a swap hides the
                // boundary it falls on, except that a long one has its own group. The spectral row
                // can only reach 0 and 1.
                const int what = swapBegan                      ? (crossesLong ? 4 : 3)
                                 : crossesLong && !row.spectral ? 2
                                 : crossesBlock                 ? 1
                                                                : 0;
                by[what].us.push_back(t1 - t0);
            }
            // Updated on untimed calls too; otherwise the first timed call could be taken for a
            // swap that happened long before.
            playedBefore = conv->playingBank();
        }
        const double over =
            (double) std::count_if(st.us.begin(), st.us.end(), [&](double v) { return v > 0.5 * budget; });
        // Times are in microseconds per call, so 1e3 * mean / block is nanoseconds per stereo
        // frame: a mean of 12.8 us over 128 frames is 100 ns. The last column counts calls that
        // took more than half the budget.
        std::printf("%-30s %9.1f %9.1f %9.1f %7.0f%% %11.1f %5.0f/%zu\n", row.name, st.p(0.5), st.p(0.99), st.max(),
                    100.0 * st.max() / budget, 1e3 * st.mean() / block, over, st.us.size());
        std::printf("%-30s", "    by event, p50/max us:");
        for (int w = 0; w < 5; ++w)
            if (!by[w].us.empty())
                std::printf(" %s %.0f/%.0f", whatNames[w], by[w].p(0.5), by[w].max());
        std::printf("\n");
    }
}

// Indexed by the phaseMode value, so the order must follow the modes.
const char* const kModeNames[] = { "Zero Latency", "Natural", "Linear", "Quiren" };

// Runs the three modes other than Zero Latency one after the other, each with a fresh processor
// and a fresh peer. The peer is therefore measured again beside every mode, under the load of that
// moment.
void runConfig(double rate, int block, double seconds, double warmup)
{
    const double budget = 1e6 * block / rate;
    std::printf("\n== %.0f Hz / %d frames (budget %.0f us), load %s ==\n", rate, block, budget, loadAverage().c_str());
    std::printf("%-18s %9s %9s %9s %8s %11s %10s\n", "mode", "p50 us", "p99 us", "max us", "max/bud", "ns/frame",
                "over 50%");

    // The signal: noise at about -20 dBFS, a new stretch per block.
    uint32_t seed = 0x1234567u;
    auto noise = [&]
    {
        // Xorshift generator: the seed must not be zero, or it would stay zero and the signal
        // would be silence. The result lies between -0.1 and 0.1, so its peaks are at -20 dBFS.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return (float) ((double) seed / 4294967296.0 - 0.5) * 0.2f;
    };
    std::vector<float> inL((size_t) block), inR((size_t) block);

    for (int mode = 1; mode <= 3; ++mode)
    {
        DorviEQAudioProcessor p;
        // Parameter ids count from 1 and spread() from 0. Odd bands boost by 6 dB and even bands
        // cut by 6 dB. All of this, and the mode, is set before prepareToPlay, so the processor is
        // prepared with the settings under test.
        for (int b = 1; b <= 24; ++b)
        {
            const auto n = "b" + juce::String(b) + "_";
            setReal(p, n + "on", 1);
            setReal(p, n + "type", 0);
            setReal(p, n + "freq", (float) spread(b - 1, 24));
            setReal(p, n + "gain", b % 2 ? 6.0f : -6.0f);
            setReal(p, n + "q", 1.0f);
        }
        setReal(p, "phaseMode", (float) mode);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        p.setBusesLayout(layout);
        p.setRateAndBufferSizeDetails(rate, block);
        p.setNonRealtime(false);
        p.prepareToPlay(rate, block);
        // Looked up once here to keep the string search out of the timed span.
        auto* moving = param(p, "b12_gain");

        Peer peer;
        const bool havePeer = peer.open("http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo", rate, block);
        // Without the plugin on this machine the run goes on and only the peer's row is missing.
        // The controls are set after open(), which fills them with their defaults.
        if (havePeer)
        {
            peer.set("mode", 1); // FIR
            for (int i = 0; i < 16; ++i)
            {
                const double g = i % 2 == 0 ? 6.0 : -6.0;
                peer.set("ft_" + std::to_string(i), 1);
                peer.set("f_" + std::to_string(i), (float) spread(i, 16));
                // The peer takes linear gain where ours takes dB: +6 dB is about 1.995 and -6 dB
                // about 0.501.
                peer.set("g_" + std::to_string(i), (float) std::pow(10.0, g / 20.0));
                peer.set("q_" + std::to_string(i), 1);
            }
        }

        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        Stats ours, theirs;
        const long stepNs = (long) std::llround(1e9 * block / rate);
        timespec next {};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const auto start = Clock::now();
        const double total = warmup + seconds;
        for (long n = 0;; ++n)
        {
            // The run ends by wall time, not by block count, because the background kernel build
            // needs real time to finish. Blocks that fall behind therefore lower the number of
            // samples collected.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= total)
                break;
            // Decided once per block for both sides, so the two rows cover the same blocks. Blocks
            // before the engine is ready are left out even when the warm-up is over.
            const bool timed = elapsed >= warmup && p.wasEngineReady();
            for (int i = 0; i < block; ++i)
                inL[(size_t) i] = noise(), inR[(size_t) i] = noise();
            // The automation: one band's gain sweeps ±6 dB, a new value every block.
            const float g = (float) (6.0 * std::sin(2.0 * 3.14159265358979 * (double) n * block / rate / 1.7));
            // processBlock works in place, so the buffer is refilled for every block, while inL
            // and inR stay untouched for the peer.
            std::copy(inL.begin(), inL.end(), buffer.getWritePointer(0));
            std::copy(inR.begin(), inR.end(), buffer.getWritePointer(1));
            double t0 = threadMicros();
            // The write is inside the timed span because automation would cost the audio thread
            // this time as well. setValue leaves out the host notification that
            // setValueNotifyingHost adds.
            moving->setValue(moving->convertTo0to1(g));
            p.processBlock(buffer, midi);
            double t1 = threadMicros();
            if (timed)
                ours.us.push_back(t1 - t0);
            if (havePeer)
            {
                // Filter 7 sits near 655 Hz, close to the 702 Hz of our moving band, and follows
                // the same sweep. This is a lookup and a float store; the plugin only reacts to it
                // inside the timed run.
                peer.set("g_7", (float) std::pow(10.0, g / 20.0));
                t0 = threadMicros();
                peer.run(inL.data(), inR.data(), block);
                t1 = threadMicros();
                if (timed)
                    theirs.us.push_back(t1 - t0);
            }
            // One sleep follows both measurements, so processor and peer share a single block
            // period. If together they overrun it, sleepUntil starts again from the current time.
            sleepUntil(next, stepNs);
        }
        auto line = [&](const char* name, const Stats& s)
        {
            const double over =
                (double) std::count_if(s.us.begin(), s.us.end(), [&](double v) { return v > 0.5 * budget; });
            std::printf("%-18s %9.1f %9.1f %9.1f %7.0f%% %11.1f %5.0f/%zu\n", name, s.p(0.5), s.p(0.99), s.max(),
                        100.0 * s.max() / budget, 1e3 * s.mean() / block, over, s.us.size());
        };
        line(kModeNames[mode], ours);
        if (havePeer)
            line("  LSP x16 FIR", theirs);
        // Each mode takes several seconds; flushing shows its rows at once even when the output
        // goes to a pipe or file.
        std::fflush(stdout);
    }
}
} // namespace

// Returns 2 after a usage message for a bad command line, otherwise 0. An option that lacks its
// value fails the i + 1 < argc test and ends up in the usage branch too.
int main(int argc, char** argv)
{
    double seconds = 5.0, warmup = 1.5;
    bool enginesOnly = false;
    std::vector<std::pair<double, int>> configs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--warmup" && i + 1 < argc)
            warmup = std::atof(argv[++i]);
        else if (a == "--engines-only")
            enginesOnly = true;
        else if (a == "--config" && i + 1 < argc)
        {
            const std::string c = argv[++i];
            const auto slash = c.find('/');
            if (slash == std::string::npos)
                return std::fprintf(stderr, "--config RATE/BLOCK\n"), 2;
            // "192000/64" becomes rate 192000.0 and block 64. Repeated --config options add up and
            // run in the order given.
            configs.emplace_back(std::atof(c.substr(0, slash).c_str()), std::atoi(c.substr(slash + 1).c_str()));
        }
        else
            return std::fprintf(stderr,
                                "usage: %s [--seconds S] [--warmup S] [--engines-only] [--config RATE/BLOCK ...]\n",
                                argv[0]),
                   2;
    }
    // The defaults leave about 2667, 333 and 667 us per block.
    if (configs.empty())
        configs = { { 48000.0, 128 }, { 192000.0, 64 }, { 192000.0, 128 } };
    // Real-time scheduling usually needs a privilege. If it is refused the bench still runs, and
    // the header line says so, since the maxima then depend more on what else the machine is
    // doing.
    sched_param sp {};
    sp.sched_priority = 50;
    const bool fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    std::printf("Quiren EQ deadline bench: 24 bells (+-6 dB), b12 gain moving every block; LSP x16 FIR 16 bells, "
                "g_7 moving; %s; %.1f s warm-up, %.1f s timed per mode; CPU us per block (thread clock)\n",
                fifo ? "SCHED_FIFO" : "no SCHED_FIFO (normal scheduling)", warmup, seconds);
    // Must exist before the first processor is created and outlive the last one; the processors
    // live inside runConfig, so main's scope covers them.
    const juce::ScopedJuceInitialiser_GUI juce;
    for (const auto& [rate, block] : configs)
        if (!enginesOnly)
            runConfig(rate, block, seconds, warmup);
    std::printf("\nThe engines alone (mid and side, a new bank every 25 ms of audio), not paced:\n");
    for (const auto& [rate, block] : configs)
    {
        std::printf("%.0f Hz / %d frames (budget %.0f us), load %s\n", rate, block, 1e6 * block / rate,
                    loadAverage().c_str());
        // At least 4 s of audio, whatever --seconds says: runEngines leaves the first second out
        // of its figures, which keeps about 3 s to measure.
        runEngines(rate, block, std::max(4.0, seconds));
    }
    return 0;
}
