// The editor's running cost: the editor open at 1040 x 620 in a private
// Xvfb, audio running through the processor on its own thread (so the
// analyzer streams), then the page calling a native function every 20 ms.
// Reports CPU per process over 10 s of steady state (the plug-in side split
// into the audio thread and the rest; per thread of the plug-in process on
// stderr), stream frames dropped, and the page's native-call round trip.
// Each runs on Xvfb as it comes and dressed as a 60 Hz desktop display (see
// startDisplay); the baseline is the same window with an empty component.
// BM_AnalyzerTickWork times the tick's own computing (two spectra and their
// scripts) without any window. BM_ScopeWith24BandsMovingThenAtRest costs the
// full scope: 24 bands on, both spectra moving, the same with the ANALYZER
// switch off, then audio stopped and no pointer (nothing moves), with the
// page's own script time per frame.
//
// Run: build/dorvieq_editor_bench (about two minutes; pin it with taskset
// to compare runs)
#include "editor/AnalyzerFeed.h"
#include "editor/PluginEditor.h"
#include "webview/JsonWriter.h"
#include "webview/WebBrowserComponent.h"
#include "../../tests/editor/EditorTestSupport.h"
#include "../../tests/editor/DesktopDisplay.h"
#include "../../tests/editor/PrivateXServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#undef KeyPress
#undef KeyRelease

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

using dorvieq::test::pumpFor;
using dorvieq::test::pumpUntil;

namespace
{
constexpr int kMeasureSeconds = 10;

// The message loop as a host runs it: blocked in poll until something
// arrives (the tests' pump wakes every millisecond, which would be measured).
void runMessageLoopFor(int ms)
{
    struct Stop : juce::Timer
    {
        bool done = false;
        void timerCallback() override
        {
            done = true;
            stopTimer();
        }
    } stop;
    stop.startTimer(ms);
    while (!stop.done)
        juce::dispatchNextMessageOnSystemQueue(false);
}

double cpuSeconds(const juce::File& statFile)
{
    const auto stat = statFile.loadFileAsString();
    auto f = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
    if (f.size() < 13)
        return 0.0;
    // utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
    return (f[11].getLargeIntValue() + f[12].getLargeIntValue()) / (double) ::sysconf(_SC_CLK_TCK);
}

// Other processes: their stat counts threads that have already ended too.
double processCpu(pid_t pid) { return cpuSeconds(juce::File("/proc/" + juce::String(pid) + "/stat")); }

// Our own threads: the scheduler's run time in nanoseconds, where stat only
// has 10 ms ticks (0.1 % of a core over the measured span).
double runSeconds(const juce::File& schedstat)
{
    return schedstat.loadFileAsString().upToFirstOccurrenceOf(" ", false, false).getLargeIntValue() * 1e-9;
}
double threadCpu(pid_t tid) { return runSeconds(juce::File("/proc/self/task/" + juce::String(tid) + "/schedstat")); }
double selfCpu()
{
    juce::Array<juce::File> tasks;
    juce::File("/proc/self/task").findChildFiles(tasks, juce::File::findDirectories, false);
    double sum = 0.0;
    for (auto& t : tasks)
        sum += runSeconds(t.getChildFile("schedstat"));
    return sum;
}

pid_t childNamed(pid_t parent, const char* name)
{
    juce::Array<juce::File> dirs;
    juce::File("/proc").findChildFiles(dirs, juce::File::findDirectories, false);
    for (auto& d : dirs)
    {
        const auto stat = d.getChildFile("stat").loadFileAsString();
        const auto comm = stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
        auto f = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
        if (f.size() > 1 && f[1].getIntValue() == parent && comm.startsWith(juce::String(name).substring(0, 15)))
            return (pid_t) d.getFileName().getIntValue();
    }
    return -1;
}

// Argument 0: Xvfb as it comes, which reports no refresh rate, so JUCE 7
// repaints on its 100 Hz fallback timer. Argument 1: the same Xvfb dressed
// as a desktop's 60 Hz monitor, as a user's machine has it.
bool startDisplay(benchmark::State& state, dorvieq::test::PrivateXServer& xserver)
{
    if (!xserver.start())
    {
        state.SkipWithError("Xvfb could not be started");
        return false;
    }
    if (state.range(0) == 1 && !dorvieq::test::presentAsDesktopDisplay(xserver.display))
    {
        state.SkipWithError("the display's mode could not be set");
        return false;
    }
    ::setenv("DISPLAY", xserver.display.c_str(), 1);
    return true;
}

double juceRefreshRate()
{
    const auto* d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return d != nullptr ? d->verticalFrequencyHz.value_or(0.0) : 0.0;
}

// The host's audio thread: 512-sample stereo blocks at 48 kHz in real time,
// both channels filled by fill(block, 512).
class RealTimeAudio
{
public:
    RealTimeAudio(DorviEQAudioProcessor& processor, std::function<void(float*, int)> fill)
        : thread(
            [this, &processor, fill = std::move(fill)]
            {
                tid = (pid_t)::syscall(SYS_gettid);
                juce::AudioBuffer<float> buffer(2, 512);
                juce::MidiBuffer midi;
                auto next = std::chrono::steady_clock::now();
                while (running)
                {
                    fill(buffer.getWritePointer(0), 512);
                    buffer.copyFrom(1, 0, buffer, 0, 0, 512);
                    processor.processBlock(buffer, midi);
                    next += std::chrono::microseconds(10667);
                    std::this_thread::sleep_until(next);
                }
            })
    {
    }
    ~RealTimeAudio() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    double cpuSeconds() const { return threadCpu(tid); }

private:
    std::atomic<bool> running { true };
    std::atomic<pid_t> tid { 0 };
    std::thread thread;
};

struct Window : juce::DocumentWindow
{
    Window() : juce::DocumentWindow("Quiren EQ", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};

// Cost of the same window with an empty JUCE component instead of the
// editor: what any JUCE editor costs here, mostly JUCE's repaint timer.
void BM_BaselineEmptyJuceWindowWithAudioRunning(benchmark::State& state)
{
    dorvieq::test::PrivateXServer xserver;
    if (!startDisplay(state, xserver))
        return;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
        DorviEQAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        RealTimeAudio audio(processor, [](float* block, int n) { std::fill(block, block + n, 0.1f); });
        juce::Component empty;
        empty.setSize(1040, 620);
        Window window;
        window.setContentNonOwned(&empty, true);
        window.setVisible(true);
        runMessageLoopFor(3000);
        const double t0Self = selfCpu(), t0Audio = audio.cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (auto _ : state)
            runMessageLoopFor(kMeasureSeconds * 1000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double self1 = selfCpu(), audio1 = audio.cpuSeconds();
        audio.stop();
        window.clearContentComponent();
        state.counters["display_refresh_hz"] = juceRefreshRate();
        state.counters["plugin_process_cpu_pct"] = 100.0 * (self1 - t0Self) / wall;
        state.counters["plugin_editor_side_cpu_pct"] = 100.0 * ((self1 - t0Self) - (audio1 - t0Audio)) / wall;
    }
    xserver.stop();
}

void BM_EditorOpenWithAudioRunning(benchmark::State& state)
{
    dorvieq::test::PrivateXServer xserver;
    if (!startDisplay(state, xserver))
        return;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });

        DorviEQAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        // A few bands on, so the page draws curves as well as spectra.
        for (int n = 1; n <= 4; ++n)
            processor.apvts.getParameter("b" + juce::String(n) + "_on")->setValueNotifyingHost(1.0f);

        // A 440 Hz tone with a little noise, so both spectra move.
        juce::Random rng(1);
        double phase = 0.0;
        RealTimeAudio audio(processor,
                            [rng, phase](float* block, int n) mutable
                            {
                                for (int i = 0; i < n; ++i)
                                {
                                    block[i] = 0.3f * (float) std::sin(phase) + 0.05f * (rng.nextFloat() - 0.5f);
                                    phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0;
                                }
                            });

        auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
        Window window;
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        auto& view = *editor->getWebView();
        if (!pumpUntil([&] { return view.isPageReady(); }, 60000))
        {
            state.SkipWithError("the page did not come up");
            audio.stop();
            return;
        }
        pumpFor(3000); // start-up (page layout, first spectra) is not the steady state

        const pid_t helper = view.getHelperProcessId();
        const pid_t web = childNamed(helper, "WebKitWebProcess");
        const pid_t network = childNamed(helper, "WebKitNetworkProcess");

        auto threadTimes = []
        {
            std::map<juce::String, double> m;
            juce::Array<juce::File> tasks;
            juce::File("/proc/self/task").findChildFiles(tasks, juce::File::findDirectories, false);
            for (auto& t : tasks)
                m[t.getFileName() + " " + t.getChildFile("comm").loadFileAsString().trim()] =
                    runSeconds(t.getChildFile("schedstat"));
            return m;
        };
        const auto threads0 = threadTimes();
        std::fprintf(stderr, "steady state: measuring for %d s\n", kMeasureSeconds);
        const double t0Self = selfCpu(), t0Audio = audio.cpuSeconds(), t0Helper = processCpu(helper),
                     t0Web = processCpu(web), t0Net = processCpu(network);
        const auto dropped0 = view.getDroppedStreamFrames();
        const auto wall0 = std::chrono::steady_clock::now();
        for (auto _ : state)
            runMessageLoopFor(kMeasureSeconds * 1000);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const auto dropped = view.getDroppedStreamFrames() - dropped0;
        const double self1 = selfCpu(), audio1 = audio.cpuSeconds(), helper1 = processCpu(helper),
                     web1 = processCpu(web), net1 = processCpu(network);
        // Per thread over the measured span only (the round trip below is not steady state).
        for (auto& [name, t] : threadTimes())
            std::fprintf(stderr, "thread %-30s %6.2f %%\n", name.toRawUTF8(),
                         100.0 * (t - (threads0.count(name) ? threads0.at(name) : 0.0)) / wall);
        std::fprintf(stderr, "steady state: done\n");

        // Then the round trip, measured separately so that its own traffic
        // (a native call every 20 ms) does not count as running cost.
        bool started = false;
        view.evaluateJavascript(
            "window.__rtt = []; (async () => {"
            "  const f = (await import('./juce-frontend.js')).getNativeFunction('getHostFs');"
            "  const end = performance.now() + "
                + juce::String(kMeasureSeconds * 1000)
                + ";"
                  "  while (performance.now() < end) {"
                  "    const t0 = performance.now(); await f(); window.__rtt.push(performance.now() - t0);"
                  "    await new Promise(r => setTimeout(r, 20));"
                  "  }"
                  "  window.__done = true;"
                  "})(); 0",
            [&](auto&) { started = true; });
        pumpUntil([&] { return started; }, 5000);

        runMessageLoopFor(kMeasureSeconds * 1000 + 500);
        std::vector<double> rtt;
        bool got = false;
        pumpUntil(
            [&]
            {
                bool done = false;
                view.evaluateJavascript("window.__done ? window.__rtt : null",
                                        [&](const auto& r)
                                        {
                                            done = true;
                                            if (auto* a = r.result.getArray())
                                            {
                                                for (auto& v : *a)
                                                    rtt.push_back((double) v);
                                                got = true;
                                            }
                                        });
                pumpUntil([&] { return done; }, 5000);
                return got;
            },
            10000);

        audio.stop();
        window.clearContentComponent();
        editor.reset();

        auto pct = [wall](double a, double b) { return 100.0 * (b - a) / wall; };
        state.counters["display_refresh_hz"] = juceRefreshRate();
        state.counters["plugin_process_cpu_pct"] = pct(t0Self, self1);
        state.counters["plugin_audio_thread_cpu_pct"] = pct(t0Audio, audio1);
        state.counters["plugin_editor_side_cpu_pct"] = pct(t0Self, self1) - pct(t0Audio, audio1);
        state.counters["stream_frames_dropped"] = (double) dropped;
        state.counters["helper_cpu_pct"] = pct(t0Helper, helper1);
        state.counters["webkit_web_process_cpu_pct"] = pct(t0Web, web1);
        state.counters["webkit_network_process_cpu_pct"] = pct(t0Net, net1);
        if (!rtt.empty())
        {
            std::sort(rtt.begin(), rtt.end());
            double sum = 0;
            for (double v : rtt)
                sum += v;
            state.counters["rtt_calls"] = (double) rtt.size();
            state.counters["rtt_mean_ms"] = sum / (double) rtt.size();
            state.counters["rtt_p99_ms"] = rtt[(size_t) ((double) (rtt.size() - 1) * 0.99)];
            state.counters["rtt_max_ms"] = rtt.back();
        }
    }
    xserver.stop();
}
} // namespace

namespace
{
// The editor tick's own work without any window: two rings turned into 240
// points each, then each array written as the script that carries it.
void BM_AnalyzerTickWork(benchmark::State& state)
{
    using namespace dorvieq::editor;
    juce::dsp::FFT fft(kAnalyzerOrder);
    std::vector<float> window(kAnalyzerSize), work(2 * kAnalyzerSize), pre(kAnalyzerSize), post(kAnalyzerSize);
    fillAnalyzerWindow(window.data(), kAnalyzerSize);
    juce::Random rng(7);
    for (int i = 0; i < kAnalyzerSize; ++i)
    {
        const float s = 0.3f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
        pre[(size_t) i] = s + 0.05f * (rng.nextFloat() - 0.5f);
        post[(size_t) i] = 0.7f * pre[(size_t) i];
    }
    std::vector<double> bins;
    size_t bytes = 0;
    int writePos = 0;
    for (auto _ : state)
    {
        for (auto* ring : { pre.data(), post.data() })
        {
            computeAnalyzerBins(fft, window.data(), work.data(), ring, writePos, 48000.0, bins);
            std::string json;
            dorvieq::web::json::appendNumbers(json, bins.data(), bins.size());
            bytes += dorvieq::web::WebBrowserComponent::emitScriptForJson("analyzer", json).size();
        }
        writePos = (writePos + 1601) % kAnalyzerSize;
    }
    benchmark::DoNotOptimize(bytes);
}
} // namespace

namespace
{
// Runs a script in the page and waits for its (JSON-decoded) value.
juce::var pageValue(dorvieq::web::WebBrowserComponent& view, const juce::String& script)
{
    juce::var value;
    bool done = false;
    view.evaluateJavascript(script,
                            [&](const auto& r)
                            {
                                value = r.result;
                                done = true;
                            });
    pumpUntil([&] { return done; }, 5000);
    return value;
}

// 24 bands spread over the range: bells, shelves, two cuts, a notch, every
// channel lane, so the scope draws every kind of curve it has.
void setUpTwentyFourBands(DorviEQAudioProcessor& processor)
{
    auto set = [&](const juce::String& id, float v)
    {
        if (auto* p = processor.apvts.getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1(v));
    };
    auto choice = [&](const juce::String& id, int index)
    {
        if (auto* p = processor.apvts.getParameter(id))
            p->setValueNotifyingHost(p->convertTo0to1((float) index));
    };
    for (int n = 1; n <= 24; ++n)
    {
        const auto b = "b" + juce::String(n) + "_";
        const int type = n == 1 ? 2 : n == 24 ? 4 : n == 2 ? 1 : n == 23 ? 3 : n == 12 ? 5 : 0; // choice indices
        choice(b + "type", type);
        set(b + "freq", (float) (25.0 * std::pow(800.0, (n - 1) / 23.0)));
        set(b + "gain", (float) (5.0 * std::sin(n * 1.3)));
        set(b + "q", 0.7f + 0.1f * (float) (n % 7));
        choice(b + "chan", n % 5);
        set(b + "on", 1.0f);
    }
}

struct FrameStats
{
    double frames = 0, painted = 0, medianMs = 0, p99Ms = 0;
};

// The page's own timing of its frames since the last reset.
FrameStats scopeFrameStats(dorvieq::web::WebBrowserComponent& view)
{
    const auto v = pageValue(
        view, "(() => { const s = window.__quiren.scope.frameStats(); const t = s.times.slice().sort((a, b) => a - b);"
              " const at = (q) => t.length ? t[Math.min(t.length - 1, Math.floor(q * (t.length - 1)))] : 0;"
              " return JSON.stringify({ frames: s.frames, painted: s.painted, median: at(0.5), p99: at(0.99) }); })()");
    const juce::var parsed = juce::JSON::parse(v.toString());
    return { (double) parsed["frames"], (double) parsed["painted"], (double) parsed["median"], (double) parsed["p99"] };
}

void BM_ScopeWith24BandsMovingThenAtRest(benchmark::State& state)
{
    dorvieq::test::PrivateXServer xserver;
    if (!startDisplay(state, xserver))
        return;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });

        DorviEQAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        setUpTwentyFourBands(processor);

        juce::Random rng(1);
        double phase = 0.0;
        RealTimeAudio audio(processor,
                            [rng, phase](float* block, int n) mutable
                            {
                                for (int i = 0; i < n; ++i)
                                {
                                    block[i] = 0.3f * (float) std::sin(phase) + 0.05f * (rng.nextFloat() - 0.5f);
                                    phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0;
                                }
                            });

        auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
        Window window;
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        auto& view = *editor->getWebView();
        if (!pumpUntil([&] { return view.isPageReady(); }, 60000)
            || !pumpUntil(
                [&] { return pageValue(view, "window.__quiren && window.__quiren.scope ? 1 : 0").toString() == "1"; },
                20000))
        {
            state.SkipWithError("the page did not come up");
            audio.stop();
            return;
        }
        pumpFor(3000);
        const pid_t helper = view.getHelperProcessId();
        const pid_t web = childNamed(helper, "WebKitWebProcess");
        const auto bandsOn = pageValue(view, "(() => { let n = 0; for (let i = 0; i < 24; i++) if "
                                             "(window.__quiren.model.band(i).on) n++; return n; })()");

        struct Span
        {
            double web, helper, editorSide;
            FrameStats frames;
        };
        auto measure = [&](bool audioRunning)
        {
            pageValue(view, "window.__quiren.scope.resetFrameStats(); 0");
            const double s0 = selfCpu(), a0 = audio.cpuSeconds(), h0 = processCpu(helper), w0 = processCpu(web);
            const auto wall0 = std::chrono::steady_clock::now();
            runMessageLoopFor(kMeasureSeconds * 1000);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            const double s1 = selfCpu(), a1 = audioRunning ? audio.cpuSeconds() : a0, h1 = processCpu(helper),
                         w1 = processCpu(web);
            return Span { 100.0 * (w1 - w0) / wall, 100.0 * (h1 - h0) / wall, 100.0 * ((s1 - s0) - (a1 - a0)) / wall,
                          scopeFrameStats(view) };
        };

        Span moving {}, hidden {}, rest {};
        for (auto _ : state)
        {
            std::fprintf(stderr, "scope: spectra moving, measuring for %d s\n", kMeasureSeconds);
            moving = measure(true);
            // The same traffic with the ANALYZER switch off: what the events
            // and the frame loop cost without drawing spectra.
            pageValue(view, "window.__quiren.view.setAnalyzerOn(false); 0");
            pumpFor(1000);
            std::fprintf(stderr, "scope: analyzer off, measuring for %d s\n", kMeasureSeconds);
            hidden = measure(true);
            pageValue(view, "window.__quiren.view.setAnalyzerOn(true); 0");
            audio.stop();
            pumpFor(3000); // the spectra come to rest
            std::fprintf(stderr, "scope: at rest, measuring for %d s\n", kMeasureSeconds);
            rest = measure(false);
        }
        window.clearContentComponent();
        editor.reset();

        state.counters["display_refresh_hz"] = juceRefreshRate();
        state.counters["bands_on"] = (double) bandsOn;
        state.counters["moving_webkit_web_process_cpu_pct"] = moving.web;
        state.counters["moving_helper_cpu_pct"] = moving.helper;
        state.counters["moving_plugin_editor_side_cpu_pct"] = moving.editorSide;
        state.counters["moving_frames_per_s"] = moving.frames.frames / kMeasureSeconds;
        state.counters["moving_painted_per_s"] = moving.frames.painted / kMeasureSeconds;
        state.counters["moving_script_ms_median"] = moving.frames.medianMs;
        state.counters["moving_script_ms_p99"] = moving.frames.p99Ms;
        state.counters["analyzer_off_webkit_web_process_cpu_pct"] = hidden.web;
        state.counters["analyzer_off_helper_cpu_pct"] = hidden.helper;
        state.counters["analyzer_off_painted_per_s"] = hidden.frames.painted / kMeasureSeconds;
        state.counters["rest_webkit_web_process_cpu_pct"] = rest.web;
        state.counters["rest_helper_cpu_pct"] = rest.helper;
        state.counters["rest_plugin_editor_side_cpu_pct"] = rest.editorSide;
        state.counters["rest_frames_per_s"] = rest.frames.frames / kMeasureSeconds;
        state.counters["rest_painted_per_s"] = rest.frames.painted / kMeasureSeconds;
        state.counters["rest_script_ms_median"] = rest.frames.medianMs;
        state.counters["rest_script_ms_p99"] = rest.frames.p99Ms;
    }
    xserver.stop();
}
} // namespace

BENCHMARK(BM_AnalyzerTickWork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineEmptyJuceWindowWithAudioRunning)
    ->ArgName("desktop_display")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorOpenWithAudioRunning)
    ->ArgName("desktop_display")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ScopeWith24BandsMovingThenAtRest)
    ->ArgName("desktop_display")
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
