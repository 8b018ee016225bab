#pragma once
// The project's web view: WebKitGTK in a helper process, embedded by XEmbed.
//
// The options and calls follow the names of JUCE 8's WebBrowserComponent so
// that the editor reads like a JUCE 8 editor, and the page sees the JUCE 8
// bridge contract ("__juce__invoke"/"__juce__complete", relay event ids,
// window.__JUCE__.initialisationData arrays), so the same page would run on an
// upstream JUCE 8 build. Everything happens on the message thread.

#include "webview/HelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dorvieq::web
{
class WebBrowserComponent;

template <typename OptionsType>
struct OptionsBuilder
{
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions(const OptionsType& initialOptions) = 0;
};

// Told when the web view it was registered with comes and goes, so it can
// address the view (the relays use this).
struct WebViewLifetimeListener
{
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed(WebBrowserComponent&) = 0;
    virtual void webViewDestructed(WebBrowserComponent&) = 0;
};

class WebBrowserComponent : public juce::Component, private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void(juce::var)>;
    using NativeFunction = std::function<void(const juce::Array<juce::var>& args, NativeFunctionCompletion)>;
    using NativeEventListener = std::function<void(juce::var payload)>;

    struct EvaluationResult
    {
        bool ok = false;
        juce::var result; // the script's final value, when ok
        juce::String error;
    };
    using EvaluationCallback = std::function<void(const EvaluationResult&)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            webkitgtk
        };

        Options withBackend(Backend b) const
        {
            auto o = *this;
            o.backend = b;
            return o;
        }
        Options withNativeIntegrationEnabled(bool enabled = true) const
        {
            auto o = *this;
            o.nativeIntegration = enabled;
            return o;
        }
        Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            auto o = *this;
            o.keepPageLoaded = true;
            return o;
        }
        // Values under one name accumulate into an array, as in JUCE 8.
        Options withInitialisationData(juce::StringRef name, const juce::var& value) const;
        Options withNativeFunction(const juce::Identifier& name, NativeFunction f) const;
        Options withEventListener(const juce::Identifier& eventId, NativeEventListener l) const;
        Options withResourceProvider(ResourceProvider p,
                                     std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withOptionsFrom(OptionsBuilder<Options>& builder) const { return builder.buildOptions(*this); }
        Options withWebViewLifetimeListener(WebViewLifetimeListener* l) const
        {
            auto o = *this;
            o.lifetimeListeners.push_back(l);
            return o;
        }
        // Where the helper lives; by default beside the binary holding this code.
        Options withHelperExecutable(const juce::File& f) const
        {
            auto o = *this;
            o.helper = f;
            return o;
        }

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        bool keepsPageLoadedWhenHidden() const noexcept { return keepPageLoaded; }
        Backend getBackend() const noexcept { return backend; }
        const juce::DynamicObject& getInitialisationData() const { return *initialisationData; }
        const std::map<juce::String, NativeFunction>& getNativeFunctions() const { return nativeFunctions; }
        const std::multimap<juce::String, NativeEventListener>& getEventListeners() const { return eventListeners; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::vector<WebViewLifetimeListener*>& getLifetimeListeners() const { return lifetimeListeners; }
        juce::File getHelperExecutable() const;

    private:
        Backend backend = Backend::defaultBackend;
        bool nativeIntegration = false, keepPageLoaded = false;
        juce::DynamicObject::Ptr initialisationData = new juce::DynamicObject();
        std::map<juce::String, NativeFunction> nativeFunctions;
        std::multimap<juce::String, NativeEventListener> eventListeners;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
        juce::File helper;
    };

    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    static juce::String getResourceProviderRoot() { return "juce://juce.backend/"; }

    void goToURL(const juce::String& url);

    // User events (analyzer spectra and the like): only while the view is
    // showing and the page is up; a newer payload under the same id replaces
    // one that has not gone out yet.
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload);
    // The same for an array of numbers, written straight to JSON.
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const double* values, size_t count);
    // Several such events of one moment (an editor tick's spectra and
    // levels) as one script: the page evaluates one script instead of one per
    // event, which is most of what an event costs it. Delivered in order;
    // they replace, and are replaced by, a pending frame of the first id.
    struct NumberEvent
    {
        const juce::Identifier* eventId;
        const double* values;
        size_t count;
    };
    void emitEventsIfBrowserIsVisible(const NumberEvent* events, size_t numEvents);

    // Events emitted while one of these exists (one editor tick) share a
    // single visibility check and wake the writer once, when it ends.
    // Visibility is read when it starts, so it is meant for one synchronous
    // stretch of code, never kept across message-loop turns.
    class ScopedEventBatch
    {
    public:
        explicit ScopedEventBatch(WebBrowserComponent& view);
        ~ScopedEventBatch();
        bool isViewShowing() const noexcept { return showing; }

    private:
        friend class WebBrowserComponent;
        WebBrowserComponent& view;
        ScopedEventBatch* outer;
        bool showing;
        bool streamsQueued = false;
        JUCE_DECLARE_NON_COPYABLE(ScopedEventBatch)
    };
    // Bridge traffic that must not be dropped or merged (relay values, native
    // function results); delivered in order while the page is up.
    void emitControlEvent(const juce::Identifier& eventId, const juce::var& payload);

    void evaluateJavascript(const juce::String& script, EvaluationCallback callback = nullptr);

    // One message from the page (JSON text), as the helper forwards it.
    // Untrusted: anything that is not a well-formed {eventId, payload}
    // object is dropped, and nothing in it is ever evaluated.
    void receivePageMessage(const juce::String& text);

    // Sees every event addressed to the page, before the readiness and
    // visibility checks (diagnostics and tests).
    using EventObserver = std::function<void(const juce::String& eventId, const juce::var& payload)>;
    void setOutgoingEventObserver(EventObserver o) { observer = std::move(o); }

    enum class State
    {
        starting,
        running,
        failed
    };
    State getState() const noexcept { return state; }
    bool isPageReady() const noexcept { return pageReady; }
    juce::String getFailureMessage() const { return failureMessage; }
    pid_t getHelperProcessId() const noexcept { return process != nullptr ? process->processId() : -1; }
    // Stream frames a newer one replaced before they went out (a slow page).
    uint64_t getDroppedStreamFrames() const noexcept { return process != nullptr ? process->droppedStreamFrames() : 0; }
    // The embedded X window of the helper (0 until it has reported).
    unsigned long getClientWindowId() const noexcept { return clientWindow; }

    // Takes X keyboard focus away from the page and gives it back to the
    // window that held it before the page took it (the host's focus window,
    // or the editor's own key window), so key commands work again after a
    // click in the page.
    void returnKeyboardFocusToHost();

    void paint(juce::Graphics&) override;
    void resized() override;
    void focusGained(FocusChangeType) override;

    // Builds the script the helper injects at document start (window.__JUCE__).
    static juce::String makeBridgeScript(const juce::DynamicObject& initialisationData);
    // The script that delivers one event to the page's listeners.
    static juce::String makeEmitScript(const juce::String& eventId, const juce::var& payload);
    static std::string emitScript(const juce::String& eventId, const juce::var& payload);
    static std::string emitScriptForJson(const juce::String& eventId, const std::string& payloadJson);

private:
    void timerCallback() override;
    void startHelper();
    void handleFrame(const protocol::Frame& frame);
    void handleHelperExit();
    void handleResourceRequest(uint32_t id, const juce::String& path);
    void invokeNativeFunction(const juce::var& payload);
    void fail(const juce::String& message);
    // Unless asked to keep it, the page is unloaded while the view is hidden
    // (after it has been shown once) and loaded afresh when it shows again.
    void updatePageForVisibility();
    void dropEmbedding();
    bool isShowingForEvents() { return batch != nullptr ? batch->showing : isShowingNow(); }
    // isShowing() without a round trip to the X server on every call: it asks
    // whether the window is minimised each time, so that answer is kept for
    // kMinimisedRecheckMs while the visible flags are read on every call.
    bool isShowingNow();
    static constexpr juce::uint32 kMinimisedRecheckMs = 250;
    juce::ComponentPeer* minimisedPeer = nullptr;
    juce::uint32 minimisedCheckedAtMs = 0;
    bool peerMinimised = false;
    void sendStreamEvent(const juce::Identifier& eventId, const std::string& payloadJson);

    Options options;
    juce::String bridgeScript, currentUrl;
    std::shared_ptr<HelperProcess> process;
    class PageEmbed;
    void rememberHostFocus();
    std::unique_ptr<juce::XEmbedComponent> embed;
    unsigned long hostFocusWindow = 0;
    unsigned long clientWindow = 0;
    State state = State::starting;
    bool pageReady = false;
    int restartsLeft = 1;
    uint32_t generation = 0;
    juce::uint32 startedAtMs = 0;
    juce::String failureMessage;
    uint32_t nextEvalId = 1;
    std::map<uint32_t, EvaluationCallback> pendingEvaluations;
    EventObserver observer;
    bool hasBeenShown = false, unloadedWhileHidden = false;
    ScopedEventBatch* batch = nullptr;

    // Sees this view and every parent of it shown, hidden, moved or moved to
    // another window. The embedded X window follows only its own component's
    // bounds; when a parent alone moves (the Standalone's notice bar going
    // away moves the editor up without resizing it) it must be placed anew.
    struct VisibilityWatcher : juce::ComponentMovementWatcher
    {
        explicit VisibilityWatcher(WebBrowserComponent& o) : juce::ComponentMovementWatcher(&o), owner(o) {}
        void componentMovedOrResized(bool, bool) override
        {
            if (owner.embed != nullptr)
                owner.embed->updateEmbeddedBounds();
        }
        void componentPeerChanged() override { owner.updatePageForVisibility(); }
        void componentVisibilityChanged() override { owner.updatePageForVisibility(); }
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        WebBrowserComponent& owner;
    };
    VisibilityWatcher visibilityWatcher { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE(WebBrowserComponent)
    JUCE_DECLARE_NON_COPYABLE(WebBrowserComponent)
};

} // namespace dorvieq::web
