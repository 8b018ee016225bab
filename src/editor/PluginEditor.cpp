/*
 * Builds the web-view editor and carries data between the page and the processor. One walk over
 * the parameter ids creates the relays, and a second walk of the same ids ties each relay to its
 * parameter. The relays must exist before the browser options are assembled, and the options
 * before the web view. Page requests arrive through native functions that reach the editor through
 * a weak pointer. In the other direction, a timer drains the analyzer FIFO, computes spectra and
 * levels and emits them as events. Window geometry follows one of two aspect ratios, held in the
 * constrainer.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorResources.h"
#include "editor/PresetFunctions.h"
#include "core/PresetStore.h"

#include <array>
#include <cmath>
#include <optional>

using namespace dorvieq;
using web::WebBrowserComponent;

namespace
{
// Width over height. At 1040 wide the window is 620 high when closed and 775 when open, so opening
// adds 155 pixels without touching the width.
constexpr double kClosedAspect = 1040.0 / 620.0;
constexpr double kOpenAspect = 1040.0 / 775.0;
// Only the widths are fixed. The height limits follow from the current aspect ratio, so they
// change when the panel opens or closes.
constexpr int kMinWidth = 780, kMaxWidth = 2080;

#ifdef JucePlugin_VersionString
// Handed to the page as initialisation data, so it is there without a native call.
constexpr const char* kPluginVersion = JucePlugin_VersionString;
#else
// Used only when the build does not define JucePlugin_VersionString.
constexpr const char* kPluginVersion = "1.4.0";
#endif

// Selects which of the three parallel sets of names, relays and attachments a parameter goes into.
enum class Kind
{
    slider,
    toggle,
    combo
};

// One table row. For the band tables the suffix is joined to a prefix and number, as in "b3_freq";
// for the global table it is the whole parameter id.
struct RelaySpec
{
    const char* suffix;
    Kind kind;
};

// Per band, in relay order: on, type, freq, gain, q, slope, color, chan.
constexpr RelaySpec kBandRelays[] = {
    { "on", Kind::toggle }, { "type", Kind::combo },  { "freq", Kind::slider }, { "gain", Kind::slider },
    { "q", Kind::slider },  { "slope", Kind::combo }, { "color", Kind::combo }, { "chan", Kind::combo },
};
// These exist for the "b" bands only; the "kb" bands get no dynamics relays.
constexpr RelaySpec kDynamicsRelays[] = {
    { "dynOn", Kind::toggle },  { "dynThr", Kind::slider },   { "dynAtk", Kind::slider },
    { "dynRel", Kind::slider }, { "dynRange", Kind::slider },
};
// The ids are used as they stand, both as relay name and as parameter id, so a changed spelling
// here must match the parameter layout and the page.
constexpr RelaySpec kGlobalRelays[] = {
    { "airLevel", Kind::slider },    { "airTone", Kind::combo },    { "phaseMode", Kind::combo },
    { "engine", Kind::combo },       { "satMode", Kind::combo },    { "satMix", Kind::slider },
    { "deEmph", Kind::toggle },      { "satQuality", Kind::combo }, { "tilt", Kind::slider },
    { "amount", Kind::slider },      { "output", Kind::slider },    { "pultec", Kind::toggle },
    { "pultecUnity", Kind::toggle }, { "plLowFreq", Kind::combo },  { "plLowBoost", Kind::slider },
    { "plLowAtten", Kind::slider },  { "plHighFreq", Kind::combo }, { "plHighBoost", Kind::slider },
    { "plHighQ", Kind::slider },     { "plAttenSel", Kind::combo }, { "plHighAtten", Kind::slider },
    { "autoGain", Kind::toggle },    { "bypass", Kind::toggle },
};

// Calls f(id, kind) for every parameter in relay order.
template <typename F>
void forEachRelay(F&& f)
{
    // Yields b1_on, b1_type and so on to b24_chan, then the same for kb1 to kb24: 2 x 24 x 8 = 384
    // ids.
    for (const char* prefix : { "b", "kb" })
        for (int n = 1; n <= 24; ++n)
            for (auto& s : kBandRelays)
                f(juce::String(prefix) + juce::String(n) + "_" + s.suffix, s.kind);
    // Another 24 x 5 = 120 ids, b1_dynOn to b24_dynRange. They come after all the plain band ids,
    // not next to their own band.
    for (int n = 1; n <= 24; ++n)
        for (auto& s : kDynamicsRelays)
            f("b" + juce::String(n) + "_" + s.suffix, s.kind);
    // The last 23 ids, which brings the total to 527.
    for (auto& s : kGlobalRelays)
        f(juce::String(s.suffix), s.kind);
}

// Looks up a relay by its position: names[i] belongs to relays[i], so the two vectors must grow
// together and in the same order. The search is linear and compares strings, which is acceptable
// because the timer never calls it. The returned pointer stays owned by the vector.
template <typename Relay>
Relay* findByName(const std::vector<juce::String>& names, const std::vector<std::unique_ptr<Relay>>& relays,
                  const juce::String& name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return relays[i].get();
    // An unknown name is an ordinary result; the add functions test for it.
    return nullptr;
}

// Reads one argument of a native call. The page may pass too few arguments or an undefined one,
// and both give the fallback. A value of another type is not rejected but goes through juce::var's
// own conversion to T, so callers must still check ranges.
template <typename T>
T argOr(const juce::Array<juce::var>& args, int index, T fallback)
{
    if (index >= args.size() || args[index].isVoid() || args[index].isUndefined())
        return fallback;
    return static_cast<T>(args[index]);
}
} // namespace

//==============================================================================
DorviEQAudioProcessorEditor::DorviEQAudioProcessorEditor(DorviEQAudioProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p)
{
    // Filled once, since the window depends only on the transform size and every spectrum reuses
    // it.
    editor::fillAnalyzerWindow(analyzerWindow.data(), editor::kAnalyzerSize);
    // Keeps the parameters' atomics so that each timer tick can read them without building ids and
    // searching the tree. An unknown id leaves a null pointer, which timerCallback() skips.
    for (int n = 1; n <= 24; ++n)
        dynOnValues[(size_t) n - 1] = processor.apvts.getRawParameterValue("b" + juce::String(n) + "_dynOn");

    // The order matters: makeBrowserOptions() collects from the relays, and addAttachments() looks
    // them up by name.
    addRelays();
    browserOptions = makeBrowserOptions();
    addAttachments();

    // The view is built from the finished options, so a relay or native function added to
    // browserOptions after this line would not be part of what it was built from.
    webView = std::make_unique<WebBrowserComponent>(browserOptions);
    addAndMakeVisible(*webView);
    webView->goToURL(WebBrowserComponent::getResourceProviderRoot());

    setResizable(true, true);
    // The closed heights: 780 x 620 / 1040 = 465 and 2080 x 620 / 1040 = 1240. They must be
    // changed together with the width limits and kClosedAspect.
    setResizeLimits(kMinWidth, 465, kMaxWidth, 1240);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio(kClosedAspect);
    // Comes after the view is created, because the resized() call this triggers is what gives the
    // view its first bounds.
    setSize(1040, 620);

    // About 30 ticks a second. The RMS window (9 ticks) and the meter hold-on (90 ticks) are
    // counted in these ticks, so another interval changes their length in time.
    startTimer(33);
}

DorviEQAudioProcessorEditor::~DorviEQAudioProcessorEditor()
{
    // Stopped before anything else: the Timer base is destroyed after the members, and
    // timerCallback() uses nearly all of them.
    stopTimer();
    processor.soloBandIndex = -1; // a soloed band is released with the window
}

void DorviEQAudioProcessorEditor::resized()
{
    // The view fills the whole editor. The test covers a layout call that comes before the
    // constructor has made the view.
    if (webView != nullptr)
        webView->setBounds(0, 0, getWidth(), getHeight());
}

//==============================================================================
void DorviEQAudioProcessorEditor::addRelays()
{
    // Each case pushes the name and the relay together, which keeps the index pairing that
    // findByName() relies on.
    forEachRelay(
        [this](const juce::String& id, Kind kind)
        {
            switch (kind)
            {
                case Kind::slider:
                    sliderNames.push_back(id);
                    sliderRelays.push_back(std::make_unique<web::WebSliderRelay>(id));
                    break;
                case Kind::toggle:
                    toggleNames.push_back(id);
                    toggleRelays.push_back(std::make_unique<web::WebToggleButtonRelay>(id));
                    break;
                case Kind::combo:
                    comboNames.push_back(id);
                    comboRelays.push_back(std::make_unique<web::WebComboBoxRelay>(id));
                    break;
            }
        });
}

void DorviEQAudioProcessorEditor::addAttachments()
{
    // Walks the same ids as addRelays(), so every lookup finds its relay; relay name and parameter
    // id are the same string.
    forEachRelay(
        [this](const juce::String& id, Kind kind)
        {
            switch (kind)
            {
                case Kind::slider:
                    addSlider(id, id);
                    break;
                case Kind::toggle:
                    addToggle(id, id);
                    break;
                case Kind::combo:
                    addCombo(id, id);
                    break;
            }
        });
}

void DorviEQAudioProcessorEditor::addSlider(const juce::String& relayName, const juce::String& parameterId)
{
    auto* relay = findByName(sliderNames, sliderRelays, relayName);
    auto* parameter = processor.apvts.getParameter(parameterId);
    // An id without a relay or a parameter is passed over silently. A misspelt table entry
    // therefore shows up as getNumAttachments() being lower than getNumRelays().
    if (relay == nullptr || parameter == nullptr)
        return;
    sliderAttachments.push_back(std::make_unique<web::WebSliderParameterAttachment>(*parameter, *relay, nullptr));
}

void DorviEQAudioProcessorEditor::addToggle(const juce::String& relayName, const juce::String& parameterId)
{
    auto* relay = findByName(toggleNames, toggleRelays, relayName);
    auto* parameter = processor.apvts.getParameter(parameterId);
    if (relay == nullptr || parameter == nullptr)
        return;
    toggleAttachments.push_back(std::make_unique<web::WebToggleButtonParameterAttachment>(*parameter, *relay, nullptr));
}

void DorviEQAudioProcessorEditor::addCombo(const juce::String& relayName, const juce::String& parameterId)
{
    auto* relay = findByName(comboNames, comboRelays, relayName);
    auto* parameter = processor.apvts.getParameter(parameterId);
    if (relay == nullptr || parameter == nullptr)
        return;
    comboAttachments.push_back(std::make_unique<web::WebComboBoxParameterAttachment>(*parameter, *relay, nullptr));
}

web::WebSliderRelay* DorviEQAudioProcessorEditor::findSliderRelay(const juce::String& name) const
{
    return findByName(sliderNames, sliderRelays, name);
}
web::WebToggleButtonRelay* DorviEQAudioProcessorEditor::findToggleRelay(const juce::String& name) const
{
    return findByName(toggleNames, toggleRelays, name);
}
web::WebComboBoxRelay* DorviEQAudioProcessorEditor::findComboRelay(const juce::String& name) const
{
    return findByName(comboNames, comboRelays, name);
}

//==============================================================================
WebBrowserComponent::Options DorviEQAudioProcessorEditor::makeBrowserOptions()
{
    using Completion = WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;
    // The handlers are stored in the options and may be called, or have work queued, when the
    // editor is gone. The pointer then reads null, so each handler must fetch it anew and test it
    // rather than capture this.
    juce::Component::SafePointer<DorviEQAudioProcessorEditor> safe(this);

    auto options =
        WebBrowserComponent::Options {}
            .withBackend(WebBrowserComponent::Options::Backend::defaultBackend)
            .withNativeIntegrationEnabled()
            .withInitialisationData("pluginVersion", kPluginVersion)
            .withResourceProvider([](const juce::String& path) { return editor::getResource(path); })
            .withNativeFunction("returnFocusToHost",
                                [safe](const Args&, Completion complete)
                                {
                                    // During shutdown the message manager may be missing or
                                    // already stopping; nothing is posted then and the page is
                                    // told "failed".
                                    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
                                    const bool posted = mm != nullptr && !mm->hasStopMessageBeenSent()
                                                        && juce::MessageManager::callAsync(
                                                            [safe]
                                                            {
                                                                // Tested again when the queued call runs, since the
                                                                // editor may have closed in between.
                                                                if (auto* e = safe.getComponent())
                                                                {
                                                                    if (e->webView != nullptr)
                                                                        e->webView->returnKeyboardFocusToHost();
                                                                    e->giveAwayKeyboardFocus();
                                                                }
                                                            });
                                    // "queued" says only that the request was posted, not that the
                                    // focus has moved.
                                    complete(posted ? "queued" : "failed");
                                })
            .withNativeFunction("setPultecOpen",
                                [safe](const Args& args, Completion complete)
                                {
                                    const bool open = argOr<bool>(args, 0, false);
                                    // The resize is left to the message queue, and "ok"
                                    // acknowledges the request without waiting for the new bounds.
                                    juce::MessageManager::callAsync(
                                        [safe, open]
                                        {
                                            if (auto* e = safe.getComponent())
                                                e->applyPultecGeometry(open);
                                        });
                                    complete("ok");
                                })
            .withNativeFunction("resizeTo",
                                [safe](const Args& args, Completion complete)
                                {
                                    // A missing width means the default of 1040; limits and
                                    // non-finite values are dealt with in resizeToWidth().
                                    const double width = argOr<double>(args, 0, 1040.0);
                                    juce::MessageManager::callAsync(
                                        [safe, width]
                                        {
                                            if (auto* e = safe.getComponent())
                                                e->resizeToWidth(width);
                                        });
                                    complete("ok");
                                })
            .withNativeFunction("soloBand",
                                [safe](const Args& args, Completion complete)
                                {
                                    // A call without an argument clears the solo. Fractions are
                                    // cut off, so 2.7 selects index 2, while -0.5 fails the lower
                                    // bound and gives -1.
                                    const double index = argOr<double>(args, 0, -1.0);
                                    if (auto* e = safe.getComponent())
                                        // Clamped before the conversion: a double beyond int's range would
                                        // be undefined behaviour; anything outside the bands means no solo.
                                        e->processor.soloBandIndex =
                                            std::isfinite(index) && index >= 0.0 && index < (double) kNumBands
                                                ? (int) index
                                                : -1;
                                    complete("ok");
                                })
            .withNativeFunction("presetDefault",
                                [safe](const Args&, Completion complete)
                                {
                                    // With the editor gone the page gets false, the same answer as
                                    // for a load that did not succeed.
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr && e->processor.loadDefaultPreset());
                                })
            // The user's folder is looked up on every call, so a changed
            // environment (or a test's) is seen at once.
            .withNativeFunction("presetList",
                                [safe](const Args&, Completion complete)
                                {
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr ? editor::presetList(e->processor, presets::userPresetFolder())
                                                          : juce::var());
                                })
            .withNativeFunction("presetLoad",
                                [safe](const Args& args, Completion complete)
                                {
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr
                                             && editor::presetLoad(e->processor, presets::userPresetFolder(),
                                                                   argOr<juce::String>(args, 0, {}),
                                                                   argOr<juce::String>(args, 1, {})));
                                })
            .withNativeFunction("presetSave",
                                [safe](const Args& args, Completion complete)
                                {
                                    // A missing name is passed on as an empty string and a missing
                                    // flag as false; with no editor the page receives an empty
                                    // value.
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr ? editor::presetSave(e->processor, presets::userPresetFolder(),
                                                                               argOr<juce::String>(args, 0, {}),
                                                                               argOr<bool>(args, 1, false))
                                                          : juce::var());
                                })
            .withNativeFunction("presetRename",
                                [safe](const Args& args, Completion complete)
                                {
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr
                                                 ? editor::presetRename(e->processor, presets::userPresetFolder(),
                                                                        argOr<juce::String>(args, 0, {}),
                                                                        argOr<juce::String>(args, 1, {}))
                                                 : juce::var());
                                })
            .withNativeFunction("presetDelete",
                                [safe](const Args& args, Completion complete)
                                {
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr ? editor::presetDelete(e->processor, presets::userPresetFolder(),
                                                                                 argOr<juce::String>(args, 0, {}))
                                                          : juce::var());
                                })
            .withNativeFunction("getHostFs",
                                [safe](const Args&, Completion complete)
                                {
                                    // Lets the page ask for the rate at any time; the timer sends
                                    // it again when it changes. The answer is 0 without an editor.
                                    auto* e = safe.getComponent();
                                    complete(e != nullptr ? e->processor.getSampleRate() : 0.0);
                                });

    // withOptionsFrom() returns the extended options rather than changing them in place, so each
    // result must be assigned back or that relay is lost.
    for (auto& r : sliderRelays)
        options = options.withOptionsFrom(*r);
    for (auto& r : toggleRelays)
        options = options.withOptionsFrom(*r);
    for (auto& r : comboRelays)
        options = options.withOptionsFrom(*r);
    return options;
}

//==============================================================================
void DorviEQAudioProcessorEditor::applyPultecGeometry(bool open)
{
    const double aspect = open ? kOpenAspect : kClosedAspect;
    if (auto* c = getConstrainer())
    {
        // The ratio is stored in the constrainer, which is also where resizeToWidth() finds out
        // which layout is in force.
        c->setFixedAspectRatio(aspect);
        // The height limits must follow the ratio, or dragging to a width limit would conflict
        // with it. Open, the smallest height is 780 x 775 / 1040 = 581.25, cut to 581.
        c->setSizeLimits(kMinWidth, (int) (kMinWidth / aspect), kMaxWidth, (int) (kMaxWidth / aspect));
    }
    // Position and width stay; only the height changes, for example from 620 to 775 at a width of
    // 1040.
    setBounds(getX(), getY(), getWidth(), (int) std::round(getWidth() / aspect));
}

void DorviEQAudioProcessorEditor::resizeToWidth(double requestedWidth)
{
    // Takes the ratio in force, so a resize with the panel open keeps it open. A request for 1300
    // gives a height of 775 when closed and 969 (from 968.75) when open.
    double aspect = kClosedAspect;
    if (auto* c = getConstrainer(); c != nullptr && c->getFixedAspectRatio() > 0.0)
        aspect = c->getFixedAspectRatio();
    // NaN and infinity are replaced first, because clamping a NaN would not give a usable width.
    const double rounded = std::isfinite(requestedWidth) ? std::round(requestedWidth) : 1040.0;
    // Clamped while still a double, so the conversion to int is always in range: 1e12 becomes
    // 2080.
    const int width = (int) juce::jlimit((double) kMinWidth, (double) kMaxWidth, rounded);
    setBounds(getX(), getY(), width, (int) std::round(width / aspect));
}

//==============================================================================
void DorviEQAudioProcessorEditor::computeAnalyzerBins(const float* ring, int writePos, std::vector<double>& out)
{
    // fftData is shared work space for both spectra, so the calls must run one after the other;
    // the result is kept in out.
    editor::computeAnalyzerBins(fft, analyzerWindow.data(), fftData.data(), ring, writePos, processor.getSampleRate(),
                                out);
}

void DorviEQAudioProcessorEditor::timerCallback()
{
    // Runs on every tick, even when the page is hidden, so the rings stay current. Both rings
    // share one write position and fill count, which keeps the pre and post spectra aligned in
    // time.
    editor::drainAnalyzerFifo(
        processor.analyzerFifo, processor.analyzerPostBuffer.data(), processor.analyzerPreBuffer.data(),
        processor.analyzerLastReadMs, [] { return juce::Time::getMillisecondCounter(); },
        { postRing.data(), preRing.data(), ringWritePos, ringFill }, drainScratch.data());

    // One visibility check and one writer wake-up for the whole tick.
    std::optional<WebBrowserComponent::ScopedEventBatch> batch;
    // Stays alive until the function returns, so the sample-rate and dynamics events below belong
    // to it too. It is empty without a web view, which is why viewUp tests webView before using
    // it.
    if (webView != nullptr)
        batch.emplace(*webView);

    // Spectra are only worth computing for a page that can show them.
    const bool viewUp = webView != nullptr && webView->isPageReady() && batch->isViewShowing();
    // Unchanged levels (silence, a stopped host) are sent on only as long as
    // the page's peak hold needs ticks to let go; then not at all. The meters'
    // records are read every tick (their window moves on with time).
    const auto& levels = meterFeed.update(processor.signalPath().analyzerTap.meters());
    // Exact comparison works because update() rounds to 0.01 dB. The stored levels start at 0, not
    // at the -120 floor, so even a silent first tick counts as a change.
    if (levels != lastSentLevels)
    {
        lastSentLevels = levels;
        unchangedMeterTicks = 0;
    }
    else if (unchangedMeterTicks < kMeterTicksAfterChange)
        ++unchangedMeterTicks;
    // A change is sent with the counter at 0 and repeated for counts 1 to 89. The 90th unchanged
    // tick stops the sending, and the counter rests there until a level moves.
    const bool sendLevels = unchangedMeterTicks < kMeterTicksAfterChange;

    // The tick's spectra and levels go to the page as one script.
    if (viewUp)
    {
        using Event = WebBrowserComponent::NumberEvent;
        // Room for both spectra and the meters. Only the first n entries are filled.
        std::array<Event, 3> events {};
        size_t n = 0;
        // Until the rings have filled once they still hold their initial zeros, which would
        // distort the spectrum. At 48 kHz, 4096 samples take about 85 ms.
        if (ringFill == editor::kAnalyzerSize)
        {
            // The events hold pointers, not copies, so each spectrum needs its own buffer that
            // stays untouched until the emit below.
            computeAnalyzerBins(preRing.data(), ringWritePos, binScratch);
            computeAnalyzerBins(postRing.data(), ringWritePos, postBinScratch);
            events[n++] = { &analyzerPreEvent, binScratch.data(), binScratch.size() };
            events[n++] = { &analyzerEvent, postBinScratch.data(), postBinScratch.size() };
        }
        if (sendLevels)
            events[n++] = { &metersEvent, levels.data(), levels.size() };
        webView->emitEventsIfBrowserIsVisible(events.data(), n);
    }

    // One active band is enough, so the search stops at the first. A toggle's raw value is 0 or 1,
    // and 0.5 separates the two.
    bool anyDynamics = false;
    for (auto* v : dynOnValues)
        if (v != nullptr && v->load() > 0.5f)
        {
            anyDynamics = true;
            break;
        }

    if (webView != nullptr)
    {
        const double rate = processor.getSampleRate();
        // No rate is known before the host has prepared the processor. The last sent rate starts
        // at 0, so the first real one passes, and the 0.5 Hz margin ignores rounding differences.
        if (rate > 0.0 && std::abs(rate - lastSentHostFs) > 0.5)
        {
            lastSentHostFs = rate;
            webView->emitEventIfBrowserIsVisible(hostFsEvent, rate);
        }
    }

    if (anyDynamics && webView != nullptr)
    {
        // One flat array: the gains of all bands first, then the levels. Band index i has its gain
        // at i and its level at kNumBands + i, and the page must split it the same way.
        std::array<double, 2 * kNumBands> values {};
        for (int i = 0; i < kNumBands; ++i)
            values[(size_t) i] = (double) processor.bandDynGainDb[i];
        for (int i = 0; i < kNumBands; ++i)
            values[(size_t) (kNumBands + i)] = (double) processor.bandDynLevelDb[i];
        webView->emitEventIfBrowserIsVisible(bandDynEvent, values.data(), values.size());
    }
}
