#pragma once
// The native ends of the page's slider, toggle and combo-box state objects.
//
// A relay named N listens to the page's events under "__juce__slider" + N
// ("__juce__toggle" + N, "__juce__comboBox" + N) and sends its value and
// properties under the same id, exactly as JUCE 8's relays do. Merged into
// the web view options (withOptionsFrom) it also lists its name in the
// initialisation data, so the bridge script can create the state at start-up.

#include "webview/WebBrowserComponent.h"

namespace dorvieq::web
{
namespace detail
{
class RelayBase : public OptionsBuilder<WebBrowserComponent::Options>, protected WebViewLifetimeListener
{
public:
    RelayBase(juce::StringRef relayName, const char* prefix, const char* listName);

    const juce::String& getName() const noexcept { return name; }
    const juce::Identifier& getIdentifier() const noexcept { return identifier; }

    WebBrowserComponent::Options buildOptions(const WebBrowserComponent::Options& initial) override;

    // The properties the page's state object exposes (range, choices, ...).
    void setProperties(const juce::var& properties);

    // One event the page sent under this relay's id; public so that tests can
    // drive a relay without a page.
    void handleEvent(const juce::var& event);

protected:
    void emitValue(const juce::var& value);
    virtual void valueFromPage(const juce::var& value) = 0;
    virtual void otherEventFromPage(const juce::String&) {}
    virtual void initialUpdateRequested() = 0;

    void webViewConstructed(WebBrowserComponent& b) override { browser = &b; }
    void webViewDestructed(WebBrowserComponent& b) override
    {
        if (browser == &b)
            browser = nullptr;
    }

private:
    juce::String name;
    juce::Identifier identifier;
    const char* listName;
    WebBrowserComponent* browser = nullptr;
};
} // namespace detail

//==============================================================================
class WebSliderRelay : public detail::RelayBase
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sliderValueChanged(WebSliderRelay*) = 0;
        virtual void sliderDragStarted(WebSliderRelay*) = 0;
        virtual void sliderDragEnded(WebSliderRelay*) = 0;
        virtual void initialUpdateRequested(WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay(juce::StringRef relayName) : RelayBase(relayName, "__juce__slider", "__juce__sliders") {}

    float getValue() const noexcept { return value; }
    // Sets the (scaled) value and sends it to the page.
    void setValue(float newValue);
    // Sets the value without telling the page (it is where the value came from).
    void setValueSilently(float newValue) noexcept { value = newValue; }

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

private:
    void valueFromPage(const juce::var& v) override;
    void otherEventFromPage(const juce::String& type) override;
    void initialUpdateRequested() override
    {
        listeners.call([this](Listener& l) { l.initialUpdateRequested(this); });
    }

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;
};

class WebToggleButtonRelay : public detail::RelayBase
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void toggleStateChanged(bool newValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebToggleButtonRelay(juce::StringRef relayName) : RelayBase(relayName, "__juce__toggle", "__juce__toggles")
    {
    }

    bool getToggleState() const noexcept { return value; }
    void setToggleState(bool newValue);

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

private:
    void valueFromPage(const juce::var& v) override;
    void initialUpdateRequested() override
    {
        listeners.call([](Listener& l) { l.initialUpdateRequested(); });
    }

    bool value = false;
    juce::ListenerList<Listener> listeners;
};

class WebComboBoxRelay : public detail::RelayBase
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // The page's combo value is normalised: index / (number of choices - 1).
        virtual void valueChanged(float newNormalisedValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebComboBoxRelay(juce::StringRef relayName)
        : RelayBase(relayName, "__juce__comboBox", "__juce__comboBoxes")
    {
    }

    float getValue() const noexcept { return value; }
    void setValue(float newNormalisedValue);

    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }

private:
    void valueFromPage(const juce::var& v) override;
    void initialUpdateRequested() override
    {
        listeners.call([](Listener& l) { l.initialUpdateRequested(); });
    }

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;
};

} // namespace dorvieq::web
