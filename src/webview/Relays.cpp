/*
 * Carries values between native listeners and the page as event objects sent under each relay's
 * identifier. Native setters store a value and emit it without calling listeners; page events go
 * through handleEvent, which sorts them by type, and valueFromPage stores an accepted value and
 * calls the listeners without emitting. Keeping these paths apart stops a value from circling.
 * Sending needs a live web view, and until one is constructed only the stored value changes.
 */
#include "webview/Relays.h"

#include <cmath>

namespace dorvieq::web
{
namespace
{
// The value type travels both ways, the properties type only to the page and the request only from
// it.
constexpr const char* kValueChanged = "valueChanged";
constexpr const char* kPropertiesChanged = "propertiesChanged";
constexpr const char* kRequestInitialUpdate = "requestInitialUpdate";

juce::var eventObject(const char* type)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("eventType", type);
    return juce::var(o);
}

// A number the page sent: finite doubles only (bools count as 0/1 for
// toggles, see below). Anything else is not a value.
std::optional<double> finiteNumber(const juce::var& v)
{
    if (!(v.isDouble() || v.isInt() || v.isInt64()))
        return std::nullopt;
    const auto d = (double) v;
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}
} // namespace

namespace detail
{
RelayBase::RelayBase(juce::StringRef relayName, const char* prefix, const char* list)
    : name(relayName),
      identifier(juce::String(prefix) + juce::String(relayName)),
      listName(list)
{
}

WebBrowserComponent::Options RelayBase::buildOptions(const WebBrowserComponent::Options& initial)
{
    // The event listener captures this and the relay is also registered by pointer, so it must
    // outlive a web view built from these options.
    return initial.withInitialisationData(listName, name)
        .withEventListener(identifier, [this](juce::var e) { handleEvent(e); })
        .withWebViewLifetimeListener(this);
}

void RelayBase::setProperties(const juce::var& properties)
{
    // Properties are not stored, so without a web view they are dropped and must be set again when
    // the page asks.
    if (browser == nullptr)
        return;
    auto e = eventObject(kPropertiesChanged);
    // Copied into a new event object, so the caller's object does not gain an eventType.
    if (auto* src = properties.getDynamicObject())
        for (auto& p : src->getProperties())
            e.getDynamicObject()->setProperty(p.name, p.value);
    browser->emitControlEvent(identifier, e);
}

void RelayBase::emitValue(const juce::var& value)
{
    if (browser == nullptr)
        return;
    auto e = eventObject(kValueChanged);
    e.getDynamicObject()->setProperty("value", value);
    browser->emitControlEvent(identifier, e);
}

void RelayBase::handleEvent(const juce::var& event)
{
    const auto type = event.getProperty("eventType", {});
    // An event that is not an object yields a void type and is ignored here.
    if (!type.isString())
        return;
    const auto t = type.toString();
    if (t == kValueChanged)
        valueFromPage(event.getProperty("value", {}));
    else if (t == kRequestInitialUpdate)
        initialUpdateRequested();
    else
        otherEventFromPage(t);
}
} // namespace detail

//==============================================================================
void WebSliderRelay::setValue(float newValue)
{
    value = newValue;
    emitValue((double) newValue);
}

void WebSliderRelay::valueFromPage(const juce::var& v)
{
    if (auto d = finiteNumber(v))
    {
        // Stored before the call, because sliderValueChanged passes only the relay and listeners
        // read the value from it.
        value = (float) *d;
        listeners.call([this](Listener& l) { l.sliderValueChanged(this); });
    }
}

void WebSliderRelay::otherEventFromPage(const juce::String& type)
{
    if (type == "sliderDragStarted")
        listeners.call([this](Listener& l) { l.sliderDragStarted(this); });
    else if (type == "sliderDragEnded")
        listeners.call([this](Listener& l) { l.sliderDragEnded(this); });
}

void WebToggleButtonRelay::setToggleState(bool newValue)
{
    value = newValue;
    emitValue(newValue);
}

void WebToggleButtonRelay::valueFromPage(const juce::var& v)
{
    if (!v.isBool())
        return; // the bridge sends booleans; anything else is not a toggle value
    value = (bool) v;
    listeners.call([this](Listener& l) { l.toggleStateChanged(value); });
}

void WebComboBoxRelay::setValue(float newNormalisedValue)
{
    value = newNormalisedValue;
    emitValue((double) newNormalisedValue);
}

void WebComboBoxRelay::valueFromPage(const juce::var& v)
{
    if (auto d = finiteNumber(v))
    {
        // Numbers outside the range are clamped, not refused: 1.2 is stored as 1.
        value = (float) juce::jlimit(0.0, 1.0, *d);
        listeners.call([this](Listener& l) { l.valueChanged(value); });
    }
}

} // namespace dorvieq::web
