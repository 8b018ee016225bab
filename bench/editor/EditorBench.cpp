// The editor's running cost: the editor open at 1040 x 620 in a private
// Xvfb, audio running through the processor on its own thread (so the
// analyzer streams), then the page calling a native function every 20 ms.
// Reports CPU per process over 10 s of steady state (the plug-in side split
// into the audio thread and the rest; per thread of the plug-in process on
// stderr), stream frames dropped, and the page's native-call round trip.
// Each runs on Xvfb as it comes and dressed as a 60 Hz desktop display (see
// startDisplay); the baseline is the same window with an empty component.
// BM_AnalyzerTickWork times the tick's own computing (two spectra and their
// scripts) without any window.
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
        void timerCallback() override { done = true; stopTimer(); }
    } stop;
    stop.startTimer(ms);
    while (! stop.done)
        juce::dispatchNextMessageOnSystemQueue(false);
}

double cpuSeconds(const juce::File& statFile)
{
    const auto stat = statFile.loadFileAsString();
    auto f = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
    if (f.size() < 13) return 0.0;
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
    for (auto& t : tasks) sum += runSeconds(t.getChildFile("schedstat"));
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
    if (! xserver.start()) { state.SkipWithError("Xvfb could not be started"); return false; }
    if (state.range(0) == 1 && ! dorvieq::test::presentAsDesktopDisplay(xserver.display))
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
        : thread([this, &processor, fill = std::move(fill)] {
              tid = (pid_t) ::syscall(SYS_gettid);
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
        if (thread.joinable()) thread.join();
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
    if (! startDisplay(state, xserver)) return;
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
    if (! startDisplay(state, xserver)) return;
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
        RealTimeAudio audio(processor, [rng, phase](float* block, int n) mutable {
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
        if (! pumpUntil([&] { return view.isPageReady(); }, 60000))
        {
            state.SkipWithError("the page did not come up");
            audio.stop();
            return;
        }
        pumpFor(3000); // start-up (page layout, first spectra) is not the steady state

        const pid_t helper = view.getHelperProcessId();
        const pid_t web = childNamed(helper, "WebKitWebProcess");
        const pid_t network = childNamed(helper, "WebKitNetworkProcess");

        auto threadTimes = [] {
            std::map<juce::String, double> m;
            juce::Array<juce::File> tasks;
            juce::File("/proc/self/task").findChildFiles(tasks, juce::File::findDirectories, false);
            for (auto& t : tasks)
                m[t.getFileName() + " " + t.getChildFile("comm").loadFileAsString().trim()] = runSeconds(t.getChildFile("schedstat"));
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
            "  const end = performance.now() + " + juce::String(kMeasureSeconds * 1000) + ";"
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
        pumpUntil([&] {
            bool done = false;
            view.evaluateJavascript("window.__done ? window.__rtt : null", [&](const auto& r) {
                done = true;
                if (auto* a = r.result.getArray())
                {
                    for (auto& v : *a) rtt.push_back((double) v);
                    got = true;
                }
            });
            pumpUntil([&] { return done; }, 5000);
            return got;
        }, 10000);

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
        if (! rtt.empty())
        {
            std::sort(rtt.begin(), rtt.end());
            double sum = 0;
            for (double v : rtt) sum += v;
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

BENCHMARK(BM_AnalyzerTickWork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineEmptyJuceWindowWithAudioRunning)->ArgName("desktop_display")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorOpenWithAudioRunning)->ArgName("desktop_display")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
