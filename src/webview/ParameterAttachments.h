#pragma once
// Bind a relay to a plug-in parameter in both directions.
//
// Built on juce::ParameterAttachment, so host automation and state restore
// reach the page on the message thread, and page edits reach the host with
// gestures: a slider drag from the page is one gesture (begin on drag start,
// end on drag end); a slider value outside a drag, a toggle click and a combo
// choice are complete gestures of their own. Each attachment sends the
// parameter's properties and value at once and again whenever the page asks.

#include "webview/Relays.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace dorvieq::web
{
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment(juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                 juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

private:
    void sendProperties();
    void sliderValueChanged(WebSliderRelay*) override;
    void sliderDragStarted(WebSliderRelay*) override;
    void sliderDragEnded(WebSliderRelay*) override;
    void initialUpdateRequested(WebSliderRelay*) override;

    WebSliderRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool dragging = false, applyingPageValue = false;
};

class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment(juce::RangedAudioParameter& parameter, WebToggleButtonRelay& relay,
                                       juce::UndoManager* undoManager = nullptr);
    ~WebToggleButtonParameterAttachment() override;

private:
    void sendProperties();
    void toggleStateChanged(bool) override;
    void initialUpdateRequested() override;

    WebToggleButtonRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool applyingPageValue = false;
};

class WebComboBoxParameterAttachment : private WebComboBoxRelay::Listener
{
public:
    WebComboBoxParameterAttachment(juce::RangedAudioParameter& parameter, WebComboBoxRelay& relay,
                                   juce::UndoManager* undoManager = nullptr);
    ~WebComboBoxParameterAttachment() override;

private:
    void sendProperties();
    void valueChanged(float) override;
    void initialUpdateRequested() override;

    WebComboBoxRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool applyingPageValue = false;
};

} // namespace dorvieq::web
