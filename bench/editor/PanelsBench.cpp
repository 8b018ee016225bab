// The page's panels in the real editor (private Xvfb, helper, WebKit):
// - BM_EditorToFirstCompleteFrame: from the editor's creation to the end of
//   the page's first frame drawn with its own fonts (scope and panels), ten
//   openings, median; the page stamps that moment in epoch milliseconds, so
//   no polling delay is measured.
// - BM_PanelRefreshWhileDraggingANode: a node of band 3 swept in frequency
//   and gain every frame for 300 frames, as a node drag writes it (one
//   gesture); the page's script time per frame (every frame callback, scope
//   and panels together), median, p99 and mean, and the means of the
//   scope's and the panels' parts. The node is moved through the model
//   (no pointer events), and only the frame callbacks are timed.
// - BM_NodeDragWithThePointer: the same sweep made by the X server's own
//   pointer (XTest): press on band 3's node, one move per frame for 300
//   frames, release. The page's script time per frame counts the frame
//   callbacks, the mouse event handlers since the previous frame and the
//   microtasks both queue; median, p99 and mean, and the share of frames
//   drawn while the display range glides.
//
// Run: build/dorvieq_editor_bench --benchmark_filter='Panel|FirstComplete'
#include "editor/PluginEditor.h"
#include "webview/WebBrowserComponent.h"
#include "../../tests/editor/EditorTestSupport.h"
#include "../../tests/editor/PrivateXServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#if DORVIEQ_BENCH_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif
#undef KeyPress
#undef KeyRelease

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using dorvieq::test::pumpFor;
using dorvieq::test::pumpUntil;

namespace
{
// Top-level window with no title bar buttons, put on the desktop at construction. The close
// callback is empty, so only the benchmark decides when the window goes away.
struct PanelsWindow : juce::DocumentWindow
{
    PanelsWindow() : juce::DocumentWindow("Quiren EQ", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};

// Turns the asynchronous script call into a blocking one by pumping the message loop until the
// callback has run, for at most 5 seconds. After a timeout the result is a void var, which
// converts to 0 or false, so polling callers read it as "not yet".
juce::var evalInPage(dorvieq::web::WebBrowserComponent& view, const juce::String& script)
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

// Wall clock rather than a steady clock, because the result is subtracted from a stamp the page
// takes in epoch milliseconds.
double epochMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Nearest-rank percentile with p from 0 to 1. The vector is taken by value, so sorting leaves the
// caller's samples in their order; an empty input gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    // The rank ceil(p * n) is made zero-based: with ten samples p = 0.5 gives index 4, the fifth
    // smallest, and p = 1 gives index 9. At p = 0 nothing is subtracted, since the unsigned index
    // would wrap below zero.
    return v[std::min(v.size() - 1, (size_t) std::ceil(p * (double) v.size()) - (p > 0 ? 1 : 0))];
}

// Switches on six bands with gains alternating between +3 and -2.5, plus some saturation, so the
// page has real curves to draw.
void typicalSetting(DorviEQAudioProcessor& p)
{
    auto set = [&](const juce::String& id, float v)
    {
        // An id without a parameter is skipped silently. Hosts are notified in the 0 to 1 range,
        // hence the conversion from the plain value.
        if (auto* param = p.apvts.getParameter(id))
            param->setValueNotifyingHost(param->convertTo0to1(v));
    };
    const float freqs[] = { 40, 120, 420, 1800, 5200, 11000 };
    for (int n = 1; n <= 6; ++n)
    {
        // Band ids count from 1 while the array counts from 0: b1_freq gets 40 and b6_freq gets
        // 11000.
        const auto b = "b" + juce::String(n) + "_";
        set(b + "freq", freqs[n - 1]);
        set(b + "gain", n % 2 ? 3.0f : -2.5f);
        set(b + "on", 1.0f);
    }
    set("satMix", 40);
}

// Owns the private X server for one benchmark. Declare it before anything that uses X, since
// locals are destroyed in reverse order and the server must stop last.
struct Display
{
    dorvieq::test::PrivateXServer xserver;
    // On failure the state is already marked as skipped, so the caller only has to return. DISPLAY
    // is set for the whole process and must be in place before JUCE connects to X.
    bool start(benchmark::State& state)
    {
        if (!xserver.start())
        {
            state.SkipWithError("Xvfb could not be started");
            return false;
        }
        ::setenv("DISPLAY", xserver.display.c_str(), 1);
        return true;
    }
    ~Display() { xserver.stop(); }
};

// The typical setting's processor and its editor in a window on the private
// X server, with the page up and its first complete frame drawn, for the
// benches that work on an open editor.
struct OpenEditor
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Before the window exists: JUCE's own X calls may fail harmlessly.
    struct QuietX
    {
        QuietX()
        {
            XSetErrorHandler(+[](::Display*, XErrorEvent*) { return 0; });
        }
    } quietX;
    DorviEQAudioProcessor processor;
    std::unique_ptr<DorviEQAudioProcessorEditor> editor;
    PanelsWindow window;

    ~OpenEditor() { window.clearContentComponent(); }

    // False (and the bench skipped) when the page did not come up.
    bool open(benchmark::State& state, bool atOrigin)
    {
        processor.setRateAndBufferSizeDetails(48000.0, 512);
        typicalSetting(processor);
        editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
        window.setContentNonOwned(editor.get(), true);
        if (atOrigin)
            window.setTopLeftPosition(0, 0);
        window.setVisible(true);
        if (atOrigin)
            window.toFront(true);
        auto& view = *editor->getWebView();
        if (!pumpUntil(
                [&] {
                    return view.isPageReady()
                           && (double) evalInPage(view, "Number(document.body.dataset.firstFrame || 0)") > 0;
                },
                60000))
        {
            state.SkipWithError("the page did not come up");
            return false;
        }
        return true;
    }
};

void BM_EditorToFirstCompleteFrame(benchmark::State& state)
{
    Display display;
    if (!display.start(state))
        return;
    juce::ScopedJuceInitialiser_GUI juce;
    // Xlib's default handler ends the process on a protocol error; this one ignores it. The
    // leading :: picks Xlib's Display over the struct above.
    XSetErrorHandler(+[](::Display*, XErrorEvent*) { return 0; });
    DorviEQAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    typicalSetting(processor);

    std::vector<double> ms;
    // Runs once; the samples come from the ten openings inside, and the results are reported as
    // counters.
    for (auto _ : state)
    {
        for (int i = 0; i < 10; ++i)
        {
            // Taken before the constructor, so building the editor and showing the window count
            // towards the first frame.
            const double t0 = epochMs();
            auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
            PanelsWindow window;
            // The unique_ptr keeps ownership of the editor; the window only shows it and takes its
            // size.
            window.setContentNonOwned(editor.get(), true);
            window.setVisible(true);
            auto& view = *editor->getWebView();
            double stamp = 0.0;
            const bool ok = pumpUntil(
                [&]
                {
                    if (!view.isPageReady())
                        return false;
                    // Reads 0 until the page has stamped its first frame. How late the poll
                    // notices does not matter, as the stamp itself is used.
                    stamp = (double) evalInPage(view, "Number(document.body.dataset.firstFrame || 0)");
                    return stamp > 0.0;
                },
                60000);
            if (!ok)
            {
                state.SkipWithError("the page never drew a complete frame");
                return;
            }
            ms.push_back(stamp - t0);
            // The window must let go of the editor before the editor is deleted.
            window.clearContentComponent();
            editor.reset();
            pumpFor(200); // let the helper leave before the next opening
        }
    }
    state.counters["first_frame_median_ms"] = percentile(ms, 0.5);
    state.counters["first_frame_min_ms"] = percentile(ms, 0.0);
    state.counters["first_frame_max_ms"] = percentile(ms, 1.0);
}

// Times every frame callback of the page and the panels' own work, while a
// driver moves band 3's node each frame as a drag does.
const char* kDragProbe = R"JS(
(() => {
  const q = window.__quiren, m = q.model, b = m.B(2);
  const frames = new Map(); let panelMs = 0, scopeMs = 0;
  const rAF = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => rAF((t) => {
    const s = performance.now(); cb(t);
    const f = frames.get(t) || { total: 0, panels: 0, scope: 0 };
    f.total += performance.now() - s; frames.set(t, f);
  });
  const wrap = (o, k, add) => { const f = o[k]; o[k] = (...a) => { const s = performance.now(); try { return f.apply(o, a); } finally { add(performance.now() - s); } }; };
  wrap(q.panels, "frame", (d) => { panelMs += d; }); wrap(q.panels, "renderControls", (d) => { panelMs += d; });
  wrap(q.scope, "draw", (d) => { scopeMs += d; });
  q.view.setTab("BAND"); q.view.select(2);
  let n = 0; const N = 300, out = { done: false };
  b.freq.sliderDragStarted(); b.gain.sliderDragStarted(); m.beginDrag();
  const step = (t) => {
    m.setSliderScaled(b.freq, 200 * Math.pow(20, 0.5 + 0.5 * Math.sin(n / 25)));
    m.setSliderScaled(b.gain, 9 * Math.sin(n / 17));
    const f = frames.get(t) || { total: 0, panels: 0, scope: 0 };
    f.panels += panelMs; f.scope += scopeMs; panelMs = 0; scopeMs = 0; frames.set(t, f);
    if (++n < N) window.requestAnimationFrame(step);
    else {
      b.freq.sliderDragEnded(); b.gain.sliderDragEnded(); m.endDrag();
      const all = [...frames.values()].slice(5);
      out.total = all.map((f) => f.total); out.panels = all.map((f) => f.panels); out.scope = all.map((f) => f.scope);
      out.done = true;
    }
  };
  window.requestAnimationFrame(step);
  window.__dragProbe = out;
  return true;
})()
)JS";

void BM_PanelRefreshWhileDraggingANode(benchmark::State& state)
{
    Display display;
    if (!display.start(state))
        return;
    OpenEditor open;
    if (!open.open(state, false))
        return;
    auto& view = *open.editor->getWebView();
    pumpFor(1000);
    std::vector<double> total, panels, scope;
    for (auto _ : state)
    {
        evalInPage(view, kDragProbe);
        pumpUntil([&] { return (bool) evalInPage(view, "!!(window.__dragProbe && window.__dragProbe.done)"); }, 60000);
        auto t = evalInPage(view, "window.__dragProbe.total");
        auto p = evalInPage(view, "window.__dragProbe.panels");
        auto sc = evalInPage(view, "window.__dragProbe.scope");
        for (int i = 0; t.isArray() && i < t.size(); ++i)
            total.push_back((double) t[i]);
        for (int i = 0; p.isArray() && i < p.size(); ++i)
            panels.push_back((double) p[i]);
        for (int i = 0; sc.isArray() && i < sc.size(); ++i)
            scope.push_back((double) sc[i]);
    }
    // WebKit's clock has a resolution of about 1 ms: single frames read in
    // whole milliseconds, while the means over all frames are unbiased.
    auto mean = [](const std::vector<double>& v)
    {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / (double) v.size();
    };
    state.counters["script_ms_per_frame_mean"] = mean(total);
    state.counters["scope_ms_per_frame_mean"] = mean(scope);
    state.counters["panels_ms_per_frame_mean"] = mean(panels);
    state.counters["frames"] = (double) total.size();
    state.counters["script_ms_per_frame_median"] = percentile(total, 0.5);
    state.counters["script_ms_per_frame_p99"] = percentile(total, 0.99);
    state.counters["panels_ms_per_frame_median"] = percentile(panels, 0.5);
    state.counters["panels_ms_per_frame_p99"] = percentile(panels, 0.99);
}
#if DORVIEQ_BENCH_HAVE_XTEST
// Script time per frame while the pointer drags a node: every frame callback
// and every mouse event (window capture to window bubble, the last listener
// on the way) with the microtasks queued until then, each event counted in
// the frame that follows it.
const char* kPointerProbe = R"JS(
(() => {
  const q = window.__quiren, out = { frames: [], glides: 0, done: false, on: true };
  let pending = 0, evStart = -1, lastRv = q.scope.dispRV;
  const rAF = window.requestAnimationFrame.bind(window);
  const frames = new Map();
  const settle = (s, add) => queueMicrotask(() => add(performance.now() - s));
  window.requestAnimationFrame = (cb) => rAF((t) => {
    const s = performance.now(); cb(t);
    const f = frames.get(t) || { total: pending, glide: false }; pending = 0;
    f.total += performance.now() - s; frames.set(t, f);
    if (q.scope.dispRV !== lastRv) { f.glide = true; lastRv = q.scope.dispRV; }
    settle(performance.now(), (d) => { f.total += d; });
  });
  for (const type of ["mousemove", "mousedown", "mouseup", "pointermove", "pointerdown", "pointerup"]) {
    window.addEventListener(type, () => { if (evStart < 0) evStart = performance.now(); }, { capture: true });
    window.addEventListener(type, () => {
      if (evStart < 0) return;
      const s = evStart; evStart = -1;
      pending += performance.now() - s;
      settle(performance.now(), (d) => { pending += d; });
    });
  }
  out.finish = () => {
    out.on = false;
    const all = [...frames.values()];
    out.frames = all.map((f) => f.total);
    out.glides = all.filter((f) => f.glide).length;
    out.done = true;
  };
  q.view.setTab("BAND"); q.view.select(2);
  window.__pointerProbe = out;
  return true;
})()
)JS";

void BM_NodeDragWithThePointer(benchmark::State& state)
{
    Display display;
    if (!display.start(state))
        return;
    OpenEditor open;
    if (!open.open(state, true))
        return;
    auto& view = *open.editor->getWebView();
    auto& processor = open.processor;
    ::Display* x = XOpenDisplay(nullptr);
    if (x == nullptr)
    {
        state.SkipWithError("no X display");
        return;
    }
    pumpFor(1000);
    auto move = [&](int px, int py)
    {
        XTestFakeMotionEvent(x, -1, px, py, 0);
        XSync(x, False);
    };
    auto button = [&](bool down)
    {
        XTestFakeButtonEvent(x, 1, down ? True : False, 0);
        XSync(x, False);
    };
    std::vector<double> total;
    double glides = 0, frames = 0;
    auto* freq = processor.apvts.getParameter("b3_freq");
    for (auto _ : state)
    {
        evalInPage(view, kPointerProbe);
        pumpFor(300);
        auto at =
            evalInPage(view, "(() => { const r = document.getElementById('scope').getBoundingClientRect();"
                             " const n = window.__quiren.scope.nodeXY(2); return [r.left + n.x, r.top + n.y]; })()");
        if (!at.isArray() || at.size() != 2)
        {
            state.SkipWithError("band 3's node was not found");
            break;
        }
        const auto origin = view.getScreenPosition();
        const int x0 = origin.x + juce::roundToInt((double) at[0]), y0 = origin.y + juce::roundToInt((double) at[1]);
        const double fBefore = freq->getValue();
        move(x0, y0);
        pumpFor(50);
        button(true);
        pumpFor(50);
        for (int n = 0; n < 300; ++n)
        {
            move(x0 + juce::roundToInt(160.0 * std::sin(n / 25.0)), y0 - juce::roundToInt(200.0 * std::sin(n / 17.0)));
            pumpFor(16);
        }
        button(false);
        pumpFor(300);
        evalInPage(view, "window.__pointerProbe.finish()");
        if (freq->getValue() == fBefore)
        {
            state.SkipWithError("the drag did not reach the processor");
            break;
        }
        auto t = evalInPage(view, "window.__pointerProbe.frames");
        for (int i = 5; t.isArray() && i < t.size(); ++i)
            total.push_back((double) t[i]);
        glides += (double) evalInPage(view, "window.__pointerProbe.glides");
        frames += t.isArray() ? t.size() : 0;
    }
    XCloseDisplay(x);
    double sum = 0;
    for (double v : total)
        sum += v;
    state.counters["frames"] = (double) total.size();
    state.counters["glide_frame_share"] = frames > 0 ? glides / frames : 0.0;
    state.counters["script_ms_per_frame_mean"] = total.empty() ? 0.0 : sum / (double) total.size();
    state.counters["script_ms_per_frame_median"] = percentile(total, 0.5);
    state.counters["script_ms_per_frame_p99"] = percentile(total, 0.99);
}
#endif

} // namespace

BENCHMARK(BM_EditorToFirstCompleteFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelRefreshWhileDraggingANode)->Iterations(1)->Unit(benchmark::kMillisecond);
#if DORVIEQ_BENCH_HAVE_XTEST
BENCHMARK(BM_NodeDragWithThePointer)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
