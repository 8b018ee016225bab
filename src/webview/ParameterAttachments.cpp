/*
 * Keeps a plug-in parameter and a page control in step through a relay. A parameter change arrives
 * in the lambda given to the attachment and goes on to the relay, which sends it to the page; a
 * page edit arrives as a listener call from the relay and reaches the parameter as a gesture.
 * applyingPageValue is set during such an edit, so the callback it causes is not sent back out.
 * The relay and the parameter are held by reference and must outlive the binding.
 */
#include "webview/ParameterAttachments.h"

namespace dorvieq::web
{
namespace
{
juce::DynamicObject::Ptr commonProperties(juce::RangedAudioParameter& p)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty("name", p.getName(100));
    o->setProperty("parameterIndex", p.getParameterIndex());
    return o;
}

// An echo of a value the page itself just set would race the page's next
// value during a drag; the relay only records it.
struct ScopedFlag
{
    // Works because ParameterAttachment calls back inside the guarded call when on the message
    // thread; a later callback would find the flag cleared and be sent to the page.
    explicit ScopedFlag(bool& f) : flag(f) { flag = true; }
    ~ScopedFlag() { flag = false; }
    bool& flag;
};
} // namespace

//==============================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment(juce::RangedAudioParameter& p, WebSliderRelay& r,
                                                           juce::UndoManager* um)
    : relay(r),
      parameter(p),
      attachment(
          p,
          [this](float v)
          {
              if (applyingPageValue)
                  relay.setValueSilently(v);
              else
                  relay.setValue(v);
          },
          um)
{
    relay.addListener(this);
    // Properties go before the value, so the page has the range when the value arrives. With no
    // web view yet, the relay sends nothing but keeps the value, and the page's later request
    // brings both.
    sendProperties();
    attachment.sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener(this);
    // Closes a drag cut short by destruction, so the host is not left with an open gesture.
    if (dragging)
        attachment.endGesture();
}

void WebSliderParameterAttachment::sendProperties()
{
    const auto& range = parameter.getNormalisableRange();
    auto o = commonProperties(parameter);
    o->setProperty("start", range.start);
    o->setProperty("end", range.end);
    o->setProperty("skew", range.skew);
    o->setProperty("interval", range.interval);
    o->setProperty("numSteps", parameter.getNumSteps());
    o->setProperty("label", parameter.getLabel());
    relay.setProperties(juce::var(o.get()));
}

void WebSliderParameterAttachment::sliderValueChanged(WebSliderRelay*)
{
    ScopedFlag f(applyingPageValue);
    // Inside a drag the gesture is already open, and a complete gesture would nest a second begin
    // and end within it.
    if (dragging)
        attachment.setValueAsPartOfGesture(relay.getValue());
    else
        attachment.setValueAsCompleteGesture(relay.getValue());
}

void WebSliderParameterAttachment::sliderDragStarted(WebSliderRelay*)
{
    // A repeated start is ignored, as is an end without a start, so the host gets begin and end in
    // pairs.
    if (dragging)
        return;
    dragging = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded(WebSliderRelay*)
{
    if (!dragging)
        return;
    dragging = false;
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested(WebSliderRelay*)
{
    sendProperties();
    // Goes straight to the relay, so the page is answered even if the parameter has not changed.
    // getValue is normalised, while the slider relay carries the scaled value.
    relay.setValue(parameter.convertFrom0to1(parameter.getValue()));
}

//==============================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment(juce::RangedAudioParameter& p,
                                                                       WebToggleButtonRelay& r, juce::UndoManager* um)
    : relay(r),
      parameter(p),
      attachment(
          p,
          [this](float v)
          {
              // Nothing needs recording during a page edit, since the relay stored the state
              // before calling its listeners.
              if (!applyingPageValue)
                  relay.setToggleState(v >= 0.5f);
          },
          um)
{
    relay.addListener(this);
    sendProperties();
    attachment.sendInitialUpdate();
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment() { relay.removeListener(this); }

void WebToggleButtonParameterAttachment::sendProperties()
{
    relay.setProperties(juce::var(commonProperties(parameter).get()));
}

void WebToggleButtonParameterAttachment::toggleStateChanged(bool value)
{
    ScopedFlag f(applyingPageValue);
    attachment.setValueAsCompleteGesture(value ? 1.0f : 0.0f);
}

void WebToggleButtonParameterAttachment::initialUpdateRequested()
{
    sendProperties();
    relay.setToggleState(parameter.getValue() >= 0.5f);
}

//==============================================================================
WebComboBoxParameterAttachment::WebComboBoxParameterAttachment(juce::RangedAudioParameter& p, WebComboBoxRelay& r,
                                                               juce::UndoManager* um)
    : relay(r),
      parameter(p),
      attachment(
          p,
          [this](float v)
          {
              // The attachment reports scaled values but the combo relay carries 0 to 1: with five
              // choices, index 2 goes out as 2 / 4 = 0.5.
              if (!applyingPageValue)
                  relay.setValue(parameter.convertTo0to1(v));
          },
          um)
{
    relay.addListener(this);
    sendProperties();
    attachment.sendInitialUpdate();
}

WebComboBoxParameterAttachment::~WebComboBoxParameterAttachment() { relay.removeListener(this); }

void WebComboBoxParameterAttachment::sendProperties()
{
    auto o = commonProperties(parameter);
    juce::Array<juce::var> choices;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        for (auto& c : choice->choices)
            choices.add(c);
    else
        for (auto& s : parameter.getAllValueStrings())
            choices.add(s);
    o->setProperty("choices", choices);
    relay.setProperties(juce::var(o.get()));
}

void WebComboBoxParameterAttachment::valueChanged(float normalised)
{
    ScopedFlag f(applyingPageValue);
    // The reverse step, as the attachment takes scaled values: 0.5 among five choices becomes
    // index 2.
    attachment.setValueAsCompleteGesture(parameter.convertFrom0to1(normalised));
}

void WebComboBoxParameterAttachment::initialUpdateRequested()
{
    sendProperties();
    relay.setValue(parameter.getValue());
}

} // namespace dorvieq::web
