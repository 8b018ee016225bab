#pragma once
// DorviEQAudioProcessorEditor: one web view showing the page compiled into
// the plug-in, the six native functions, one relay and attachment per
// parameter, and the 33 ms timer that feeds spectra, dynamics and the sample
// rate to the page. Members are declared in the order that makes destruction
// safe: the web view goes before the attachments and relays it refers to, and
// the attachments before the relays they listen to.

#include "core/PluginProcessor.h"
#include "editor/AnalyzerFeed.h"
#include "editor/LevelMeterFeed.h"
#include "webview/ParameterAttachments.h"

#include <array>
#include <memory>
#include <vector>

class DorviEQAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit DorviEQAudioProcessorEditor(DorviEQAudioProcessor&);
    ~DorviEQAudioProcessorEditor() override;

    void resized() override;

    // The page's view; tests reach the page through it.
    dorvieq::web::WebBrowserComponent* getWebView() noexcept { return webView.get(); }
    size_t getNumRelays() const noexcept { return sliderRelays.size() + toggleRelays.size() + comboRelays.size(); }
    size_t getNumAttachments() const noexcept
    {
        return sliderAttachments.size() + toggleAttachments.size() + comboAttachments.size();
    }
    const std::vector<juce::String>& getSliderNames() const noexcept { return sliderNames; }
    const std::vector<juce::String>& getToggleNames() const noexcept { return toggleNames; }
    const std::vector<juce::String>& getComboNames() const noexcept { return comboNames; }
    dorvieq::web::WebSliderRelay* findSliderRelay(const juce::String& name) const;
    dorvieq::web::WebToggleButtonRelay* findToggleRelay(const juce::String& name) const;
    dorvieq::web::WebComboBoxRelay* findComboRelay(const juce::String& name) const;

    // The options the web view was built from (native functions included).
    const dorvieq::web::WebBrowserComponent::Options& getBrowserOptions() const noexcept { return browserOptions; }

    void timerCallback() override;

    // Sets every value of one spectrum; see AnalyzerFeed.h.
    void computeAnalyzerBins(const float* ring, int writePos, std::vector<double>& out);

private:
    void addRelays();
    void addAttachments();
    void addSlider(const juce::String& relayName, const juce::String& parameterId);
    void addToggle(const juce::String& relayName, const juce::String& parameterId);
    void addCombo(const juce::String& relayName, const juce::String& parameterId);
    dorvieq::web::WebBrowserComponent::Options makeBrowserOptions();

    void applyPultecGeometry(bool open);
    void resizeToWidth(double requestedWidth);

    DorviEQAudioProcessor& processor;

    std::vector<std::unique_ptr<dorvieq::web::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<dorvieq::web::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<dorvieq::web::WebComboBoxRelay>> comboRelays;
    std::vector<juce::String> sliderNames, toggleNames, comboNames;
    std::vector<std::unique_ptr<dorvieq::web::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<dorvieq::web::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<dorvieq::web::WebComboBoxParameterAttachment>> comboAttachments;

    dorvieq::web::WebBrowserComponent::Options browserOptions;
    std::unique_ptr<dorvieq::web::WebBrowserComponent> webView;

    juce::dsp::FFT fft { dorvieq::editor::kAnalyzerOrder };
    std::array<float, dorvieq::editor::kAnalyzerSize> postRing {};
    std::array<float, dorvieq::editor::kAnalyzerSize> analyzerWindow {};
    std::array<float, 2 * dorvieq::editor::kAnalyzerSize> fftData {};
    int ringWritePos = 0;
    int ringFill = 0;
    std::array<float, dorvieq::editor::kAnalyzerSize> preRing {};
    double lastSentHostFs = 0.0;
    std::array<float, 2 * dorvieq::editor::kAnalyzerSize> drainScratch {};
    std::array<std::atomic<float>*, 24> dynOnValues {};
    std::vector<double> binScratch, postBinScratch;
    dorvieq::editor::LevelMeterFeed meterFeed;
    dorvieq::editor::LevelMeterFeed::Values lastSentLevels {};
    // Three seconds of ticks: longer than the page's two-second peak hold.
    static constexpr int kMeterTicksAfterChange = 90;
    int unchangedMeterTicks = 0;
    // Made once: building an Identifier from text looks it up in JUCE's string pool, under a lock.
    const juce::Identifier analyzerEvent { "analyzer" }, analyzerPreEvent { "analyzerPre" }, bandDynEvent { "bandDyn" },
        hostFsEvent { "hostFs" }, metersEvent { "meters" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DorviEQAudioProcessorEditor)
};
