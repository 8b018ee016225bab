/*
 * Shows a web page that a separate helper process renders, by embedding the helper's X window and
 * exchanging framed messages with it over pipes. Frames arrive on the helper's reader thread and
 * are posted to the message thread, where handleFrame updates the state and calls listeners,
 * native functions or the resource provider. Events for the page travel as small scripts in
 * evaluate frames and are held back until the page's ready event sets pageReady. Control events
 * are queued in order, while stream events may be replaced by newer ones before they are written.
 * Failures end in fail(), which paints a message in place of the page, and a helper that exits may
 * first be restarted under a new generation number.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/JsonWriter.h"
#include "webview/NativeBridgeScript.h"

#include <X11/Xlib.h>
#include <cmath>

namespace dorvieq::web
{
namespace proto = protocol;

namespace
{
// makeBridgeScript hands this name to the page script and receivePageMessage compares against it,
// so both ends take it from this one constant.
constexpr const char* kPageReadyEvent = "__dorvieq__pageReady";
constexpr int kMaxEventIdLength = 256;
// A helper that has not reported its window by then is taken as failed; WebKit
// itself starts later, on the first navigation, so this covers GTK only.
constexpr juce::uint32 kHelloTimeoutMs = 20000;

// The view points into a frame body and has no terminating null, so the length goes along. The
// string is a copy and may outlive the frame.
juce::String toString(std::string_view s) { return juce::String::fromUTF8(s.data(), (int) s.size()); }

// Window ids are 29-bit X resource ids; anything else did not come from X.
bool plausibleWindowId(uint64_t id) { return id != 0 && id < (1ull << 32); }
} // namespace

// Notes where keyboard focus was just before the page takes it.
class WebBrowserComponent::PageEmbed : public juce::XEmbedComponent
{
public:
    // The two flags let the embed take keyboard focus and stop the client window from resizing it,
    // so its size comes from resized() alone.
    PageEmbed(WebBrowserComponent& o, unsigned long window) : juce::XEmbedComponent(window, true, false), owner(o) {}

    void focusGained(FocusChangeType type) override
    {
        // Must run before the base class call: that call moves X focus to the page's window, and
        // the previous holder could no longer be asked for.
        owner.rememberHostFocus();
        juce::XEmbedComponent::focusGained(type);
    }

private:
    WebBrowserComponent& owner;
};

//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData(juce::StringRef name,
                                                                                  const juce::var& value) const
{
    auto o = *this;
    // The copied options still share one data object with the source. Cloning it first keeps the
    // new entry out of the options this was called on.
    o.initialisationData = initialisationData->clone();
    auto existing = o.initialisationData->getProperty(juce::Identifier(juce::String(name)));
    // Values under one name collect in an array: adding "a" gives ["a"], and adding "b" later
    // gives ["a", "b"].
    juce::Array<juce::var> values;
    if (auto* a = existing.getArray())
        values = *a;
    values.add(value);
    o.initialisationData->setProperty(juce::Identifier(juce::String(name)), values);
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction(const juce::Identifier& name,
                                                                              NativeFunction f) const
{
    // The name goes into the initialisation data, where the page script can find it, and into the
    // map that invokeNativeFunction searches. A later function with the same name replaces the
    // earlier one in the map.
    auto o = withInitialisationData("__juce__functions", name.toString());
    o.nativeFunctions[name.toString()] = std::move(f);
    return o;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener(const juce::Identifier& eventId,
                                                                             NativeEventListener l) const
{
    auto o = *this;
    o.eventListeners.emplace(eventId.toString(), std::move(l));
    return o;
}

WebBrowserComponent::Options
WebBrowserComponent::Options::withResourceProvider(ResourceProvider p, std::optional<juce::String> origin) const
{
    auto o = *this;
    o.resourceProvider = std::move(p);
    o.allowedOrigin = std::move(origin);
    return o;
}

juce::File WebBrowserComponent::Options::getHelperExecutable() const
{
    // A default-constructed File means no helper was set. An explicit path is returned unchecked;
    // startHelper tests that the file exists.
    if (helper != juce::File())
        return helper;
    // For a plug-in this is the shared object inside its bundle, for the
    // standalone app the executable; the helper is installed beside either.
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("dorvieq-webview");
}

//==============================================================================
juce::String WebBrowserComponent::makeBridgeScript(const juce::DynamicObject& initialisationData)
{
    // The defaults below go into a clone, so the caller's object stays as it was despite the
    // const_cast.
    auto data = const_cast<juce::DynamicObject&>(initialisationData).clone();
    data->setProperty("__juce__platform", juce::Array<juce::var> { "linux" });
    // Lists that no relay or function has filled become empty arrays, so the script receives an
    // array under each of these keys.
    for (auto key : { "__juce__functions", "__juce__registeredGlobalEventIds", "__juce__sliders", "__juce__toggles",
                      "__juce__comboBoxes" })
        if (!data->hasProperty(key))
            data->setProperty(key, juce::Array<juce::var>());

    const auto json = juce::JSON::toString(juce::var(data.get()), true);

    // The script itself is a resource (resources/native-bridge.js, tested
    // under node): a function of the initialisation data and the ready event.
    return juce::String::fromUTF8(resources::kNativeBridgeScript) + "(" + json + ", "
           + juce::JSON::toString(juce::var(juce::String(kPageReadyEvent))) + ");\n";
}

juce::String WebBrowserComponent::makeEmitScript(const juce::String& eventId, const juce::var& payload)
{
    return juce::String::fromUTF8(emitScript(eventId, payload).c_str());
}

std::string WebBrowserComponent::emitScript(const juce::String& eventId, const juce::var& payload)
{
    return emitScriptForJson(eventId, json::toString(payload));
}

// For event "x" and payload [1] the result is window.__JUCE__.backend.emitByBackend("x","[1]");0,
// with the payload as a string holding JSON.
std::string WebBrowserComponent::emitScriptForJson(const juce::String& eventId, const std::string& payloadJson)
{
    // Both arguments travel as JSON string literals; nothing of the payload is
    // ever spliced into the script as code. The trailing 0 gives the
    // evaluation a value WebKit can serialise.
    std::string script;
    // An eighth extra leaves room for escaped quotes and 96 bytes for the fixed text and the id:
    // an 800-byte payload reserves 996. A low guess only costs a reallocation.
    script.reserve(payloadJson.size() + payloadJson.size() / 8 + 96);
    script += "window.__JUCE__.backend.emitByBackend(";
    json::appendString(script, eventId.toStdString());
    script += ',';
    json::appendString(script, payloadJson);
    // emitEventsIfBrowserIsVisible removes the last character when it joins scripts, so the text
    // must keep ending in a single 0 after the semicolon.
    script += ");0";
    return script;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent(const Options& o) : options(o)
{
    // JUCE then skips painting what lies behind, which obliges paint() to fill the whole area.
    setOpaque(true);
    setWantsKeyboardFocus(false);
    // Built before startHelper, which sends it in the first frame. It is empty when native
    // integration is off.
    bridgeScript =
        options.isNativeIntegrationEnabled() ? makeBridgeScript(options.getInitialisationData()) : juce::String();
    for (auto* l : options.getLifetimeListeners())
        l->webViewConstructed(*this);
    startHelper();
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The listeners drop their pointer to this component before its parts go away, and the embed
    // is released before the helper that owns its window is told to stop. shutdown() accepts null,
    // as after a failed start.
    stopTimer();
    for (auto* l : options.getLifetimeListeners())
        l->webViewDestructed(*this);
    dropEmbedding();
    HelperProcess::shutdown(std::move(process));
}

void WebBrowserComponent::startHelper()
{
    const auto exe = options.getHelperExecutable();
    if (!exe.existsAsFile())
    {
        fail("The editor cannot be shown: its web view program is missing.\n(" + exe.getFullPathName() + ")");
        return;
    }

    // Frames of an older helper that are still in the message queue carry an
    // older generation and are ignored.
    const auto gen = ++generation;
    juce::Component::SafePointer<WebBrowserComponent> safe(this);
    // The reader thread copies only the shared_ptr. The SafePointer inside is looked at on the
    // message thread, where the component may already have been deleted.
    auto token = std::make_shared<juce::Component::SafePointer<WebBrowserComponent>>(safe);

    HelperProcess::Callbacks callbacks;
    callbacks.onFrame = [token, gen](proto::Frame&& frame)
    {
        juce::MessageManager::callAsync(
            [token, gen, f = std::move(frame)]
            {
                if (auto* self = token->getComponent(); self != nullptr && self->generation == gen)
                    self->handleFrame(f);
            });
    };
    // Posted to the same queue as the frames, so frames read before the helper's output ended are
    // handled before the exit.
    callbacks.onExit = [token, gen]
    {
        juce::MessageManager::callAsync(
            [token, gen]
            {
                if (auto* self = token->getComponent(); self != nullptr && self->generation == gen)
                    self->handleHelperExit();
            });
    };

    std::string error;
    process = HelperProcess::start(exe.getFullPathName().toStdString(), std::move(callbacks), error);
    if (process == nullptr)
    {
        fail("The editor cannot be shown: its web view program could not be started (" + juce::String(error) + ").");
        return;
    }

    state = State::starting;
    pageReady = false;
    startedAtMs = juce::Time::getMillisecondCounter();
    // The control queue keeps its order, so the helper has the version and the start-up script
    // before it is asked to load a page.
    process->sendControl(
        proto::Writer(proto::FrameType::hostHello).u32(proto::kVersion).str(bridgeScript.toStdString()).finish());
    // After a restart this reloads the page that was showing. If it was unloaded while hidden,
    // updatePageForVisibility sends the URL when the component shows again.
    if (currentUrl.isNotEmpty() && !unloadedWhileHidden)
        process->sendControl(proto::Writer(proto::FrameType::navigate).str(currentUrl.toStdString()).finish());
    startTimer(250);
    repaint();
}

void WebBrowserComponent::timerCallback()
{
    // Unsigned subtraction stays right when the counter wraps: a start at 4294967000 and a present
    // time of 704 give 1000 ms.
    if (state == State::starting && juce::Time::getMillisecondCounter() - startedAtMs > kHelloTimeoutMs)
    {
        HelperProcess::shutdown(std::move(process));
        fail("The editor cannot be shown: its web view did not start (is WebKitGTK 4.1 installed?).");
    }
    if (state != State::starting)
        stopTimer();
}

// Does not stop the helper: callers have either handed it to shutdown() already or never got one
// running.
void WebBrowserComponent::fail(const juce::String& message)
{
    state = State::failed;
    pageReady = false;
    failureMessage = message;
    dropEmbedding();
    // The map is emptied before the callbacks run, so a callback that calls evaluateJavascript
    // cannot change the container being iterated.
    for (auto& [id, cb] : std::exchange(pendingEvaluations, {}))
        if (cb)
            cb({ false, {}, "the web view is not running" });
    repaint();
}

// Needed before a restart as well: handleFrame refuses a helperHello while an embed still exists.
void WebBrowserComponent::dropEmbedding()
{
    embed.reset();
    clientWindow = 0;
}

void WebBrowserComponent::handleHelperExit()
{
    // The process still has to be collected and its threads joined after its output has ended; the
    // reaper does both.
    HelperProcess::shutdown(std::move(process));
    dropEmbedding();
    pageReady = false;
    for (auto& [id, cb] : std::exchange(pendingEvaluations, {}))
        if (cb)
            cb({ false, {}, "the web view stopped" });

    if (state != State::failed && restartsLeft > 0)
    {
        // Counted down before the start, so a helper that keeps crashing uses up its restarts and
        // reaches the failure message below.
        --restartsLeft;
        startHelper(); // a crash is given one fresh start
        return;
    }
    if (state != State::failed)
        fail("The editor's web view stopped working. Close and reopen the plug-in window.");
}

//==============================================================================
void WebBrowserComponent::handleFrame(const proto::Frame& frame)
{
    // The reader hands out views into frame.body, so text that is kept or passed on is converted
    // to a String first.
    proto::Reader r(frame.body);
    switch (frame.type)
    {
        case proto::FrameType::helperHello:
        {
            const auto version = r.u32();
            const uint64_t id = (uint64_t) r.u32() | ((uint64_t) r.u32() << 32);
            // A truncated frame, another protocol version, an implausible window id and a second
            // hello are all treated as a mismatch that ends the helper.
            if (!r.ok() || version != proto::kVersion || !plausibleWindowId(id) || embed != nullptr)
            {
                HelperProcess::shutdown(std::move(process));
                fail("The editor cannot be shown: its web view program does not match this plug-in.");
                return;
            }
            clientWindow = (unsigned long) id;
            embed = std::make_unique<PageEmbed>(*this, clientWindow);
            addAndMakeVisible(*embed);
            // Lets evaluateJavascript send, and makes timerCallback stop at its next tick.
            state = State::running;
            // The component usually had its bounds before the embed existed, so they are applied
            // to it now.
            resized();
            repaint();
            break;
        }
        case proto::FrameType::resourceRequest:
        {
            const auto id = r.u32();
            const auto path = toString(r.str());
            // atEnd() is true only if both reads succeeded and nothing is left over, so short and
            // overlong bodies are both dropped.
            if (r.atEnd())
                handleResourceRequest(id, path);
            break;
        }
        case proto::FrameType::pageMessage:
        {
            const auto text = r.str();
            // The limit counts UTF-8 bytes and is checked before conversion: 262144 bytes pass,
            // 262145 are dropped.
            if (r.atEnd() && text.size() <= proto::kMaxPageMessage)
                receivePageMessage(toString(text));
            break;
        }
        case proto::FrameType::evalResult:
        {
            const auto id = r.u32();
            const bool ok = r.u8() != 0;
            const auto text = toString(r.str());
            if (!r.atEnd())
                break;
            auto it = pendingEvaluations.find(id);
            // The id is unknown when its callback has already been answered, for example by
            // fail().
            if (it == pendingEvaluations.end())
                break;
            auto cb = std::move(it->second);
            // Erased before the call, because the callback may start another evaluation and so
            // change the map.
            pendingEvaluations.erase(it);
            if (!cb)
                break;
            EvaluationResult result;
            result.ok = ok;
            if (ok)
                result.result = juce::JSON::fromString(text);
            else
                result.error = text;
            cb(result);
            break;
        }
        case proto::FrameType::loadEvent:
            // A new document has not set up its bridge yet, so events wait for its ready event.
            // The other load events change nothing, and an empty body reads as 0 and matches none.
            if (r.u8() == (uint8_t) proto::LoadEvent::started)
                pageReady = false;
            break;
        default:
            break;
    }
}

void WebBrowserComponent::handleResourceRequest(uint32_t id, const juce::String& path)
{
    // With no provider, or a path it does not know, this stays empty and the helper still gets an
    // answer with found set to 0.
    std::optional<Resource> resource;
    if (const auto& provider = options.getResourceProvider())
        resource = provider(path);

    proto::Writer w(proto::FrameType::resourceResponse);
    w.u32(id);
    if (resource.has_value())
        w.u8(1)
            .str(resource->mimeType.toStdString())
            .str(std::string_view(reinterpret_cast<const char*>(resource->data.data()), resource->data.size()));
    else
        w.u8(0).str("").str("");
    // A request already queued on the message thread can be handled after the helper was shut
    // down, when there is nobody to answer.
    if (process != nullptr)
        process->sendControl(w.finish());
}

void WebBrowserComponent::receivePageMessage(const juce::String& text)
{
    if (!options.isNativeIntegrationEnabled())
        return;

    juce::var message;
    if (juce::JSON::parse(text, message).failed() || !message.isObject())
        return;
    const auto eventIdVar = message.getProperty("eventId", {});
    // Checked before toString(), which would turn a numeric id such as 5 into the text "5".
    if (!eventIdVar.isString())
        return;
    const auto eventId = eventIdVar.toString();
    if (eventId.isEmpty() || eventId.length() > kMaxEventIdLength)
        return;
    const auto payload = message.getProperty("payload", {});

    if (eventId == kPageReadyEvent)
    {
        // A ready event may still come in after the page was swapped for about:blank. It must not
        // let events through to a page that is unloaded.
        pageReady = !unloadedWhileHidden;
        return;
    }
    if (eventId == "__juce__invoke")
    {
        invokeNativeFunction(payload);
        return;
    }

    const auto& listeners = options.getEventListeners();
    const auto range = listeners.equal_range(eventId);
    juce::Component::SafePointer<WebBrowserComponent> safe(this);
    for (auto it = range.first; it != range.second && safe != nullptr; ++it)
        it->second(payload);
}

void WebBrowserComponent::invokeNativeFunction(const juce::var& payload)
{
    const auto nameVar = payload.getProperty("name", {});
    const auto resultId = payload.getProperty("resultId", {});
    if (!nameVar.isString() || !(resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
        return;
    // JSON has no form for infinity or NaN, so such an id would go back as null and the page could
    // not match the reply to its promise.
    if (!std::isfinite((double) resultId))
        return;

    const auto& functions = options.getNativeFunctions();
    auto it = functions.find(nameVar.toString());
    if (it == functions.end())
        return;

    // Missing or non-array params give an empty argument list.
    juce::Array<juce::var> args;
    if (auto* a = payload.getProperty("params", {}).getArray())
        args = *a;

    juce::Component::SafePointer<WebBrowserComponent> safe(this);
    // The function may complete later, even after this component is gone, in which case the result
    // is dropped. Completion touches the component directly, so it belongs on the message thread.
    it->second(args,
               [safe, resultId](juce::var result)
               {
                   if (auto* self = safe.getComponent())
                   {
                       auto* reply = new juce::DynamicObject();
                       reply->setProperty("promiseId", resultId);
                       reply->setProperty("result", result);
                       self->emitControlEvent("__juce__complete", juce::var(reply));
                   }
               });
}

//==============================================================================
void WebBrowserComponent::goToURL(const juce::String& url)
{
    // Stored even when nothing is sent, because startHelper and updatePageForVisibility load the
    // page from here later.
    currentUrl = url;
    pageReady = false;
    if (process != nullptr && !unloadedWhileHidden)
        process->sendControl(proto::Writer(proto::FrameType::navigate).str(url.toStdString()).finish());
}

void WebBrowserComponent::updatePageForVisibility()
{
    const bool showing = isShowing();
    // Before the first showing the component is also "not showing"; without this flag the page
    // would be unloaded while it is still loading for its first appearance.
    hasBeenShown = hasBeenShown || showing;
    if (options.keepsPageLoadedWhenHidden() || !hasBeenShown || currentUrl.isEmpty())
        return;

    if (!showing && !unloadedWhileHidden)
    {
        // currentUrl keeps the real address while about:blank is loaded, so the page can be
        // fetched again. It then starts afresh and must report ready anew.
        unloadedWhileHidden = true;
        pageReady = false;
        if (process != nullptr)
            process->sendControl(proto::Writer(proto::FrameType::navigate).str("about:blank").finish());
    }
    else if (showing && unloadedWhileHidden)
    {
        unloadedWhileHidden = false;
        if (process != nullptr)
            process->sendControl(proto::Writer(proto::FrameType::navigate).str(currentUrl.toStdString()).finish());
    }
}

bool WebBrowserComponent::isShowingNow()
{
    for (juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    auto* peer = getPeer();
    if (peer == nullptr)
        return false;
    const auto now = juce::Time::getMillisecondCounter();
    // The minimised state is asked for again only for another peer or once the recheck interval
    // has passed, so it can lag by up to that interval.
    if (peer != minimisedPeer || now - minimisedCheckedAtMs >= kMinimisedRecheckMs)
    {
        peerMinimised = peer->isMinimised();
        minimisedPeer = peer;
        minimisedCheckedAtMs = now;
    }
    return !peerMinimised;
}

// Goes through the ordered queue, where a later event does not replace an earlier one. The
// observer is told even if the page gets nothing.
void WebBrowserComponent::emitControlEvent(const juce::Identifier& eventId, const juce::var& payload)
{
    if (observer)
        observer(eventId.toString(), payload);
    if (!pageReady || process == nullptr)
        return; // the page pulls its initial state when it starts
    process->sendControl(
        proto::Writer(proto::FrameType::evaluate).u32(0).str(emitScript(eventId.toString(), payload)).finish());
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload)
{
    if (observer)
        observer(eventId.toString(), payload);
    if (!pageReady || process == nullptr || !isShowingForEvents())
        return;
    sendStreamEvent(eventId, json::toString(payload));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const double* values,
                                                      size_t count)
{
    if (observer)
    {
        // The var array is built for the observer only; the page's text is written straight from
        // the doubles.
        juce::Array<juce::var> payload;
        payload.ensureStorageAllocated((int) count);
        for (size_t i = 0; i < count; ++i)
            payload.add(values[i]);
        observer(eventId.toString(), payload);
    }
    if (!pageReady || process == nullptr || !isShowingForEvents())
        return;
    std::string payloadJson;
    // About 20 characters per number plus the brackets: 240 values reserve 4802 bytes.
    payloadJson.reserve(count * 20 + 2);
    json::appendNumbers(payloadJson, values, count);
    sendStreamEvent(eventId, payloadJson);
}

// Joins several events into one script, so the page gets them in one evaluation and they are
// replaced together if the page falls behind.
void WebBrowserComponent::emitEventsIfBrowserIsVisible(const NumberEvent* events, size_t numEvents)
{
    if (numEvents == 0)
        return;
    if (observer)
        for (size_t e = 0; e < numEvents; ++e)
        {
            juce::Array<juce::var> payload;
            payload.ensureStorageAllocated((int) events[e].count);
            for (size_t i = 0; i < events[e].count; ++i)
                payload.add(events[e].values[i]);
            observer(events[e].eventId->toString(), payload);
        }
    if (!pageReady || process == nullptr || !isShowingForEvents())
        return;
    std::string script, payloadJson;
    for (size_t e = 0; e < numEvents; ++e)
    {
        payloadJson.clear();
        payloadJson.reserve(events[e].count * 20 + 2);
        json::appendNumbers(payloadJson, events[e].values, events[e].count);
        auto one = emitScriptForJson(events[e].eventId->toString(), payloadJson);
        // Two events become emitByBackend("a",...); followed by emitByBackend("b",...);0.
        if (e + 1 < numEvents)
            one.pop_back(); // ";0" becomes ";": only the last statement gives the value
        script += one;
    }
    const bool wakeNow = batch == nullptr;
    if (!wakeNow)
        batch->streamsQueued = true;
    // The whole group waits under the first event's id. A later frame with that id replaces all of
    // it, so callers should keep groups and their first event the same from tick to tick.
    process->sendStream(events[0].eventId->toString().toStdString(),
                        proto::Writer(proto::FrameType::evaluate).u32(0).str(script).finish(), wakeNow);
}

// Callers must have checked process. A frame still waiting under this event id is replaced by the
// new one.
void WebBrowserComponent::sendStreamEvent(const juce::Identifier& eventId, const std::string& payloadJson)
{
    const bool wakeNow = batch == nullptr;
    if (!wakeNow)
        batch->streamsQueued = true;
    process->sendStream(eventId.toString().toStdString(),
                        proto::Writer(proto::FrameType::evaluate)
                            .u32(0)
                            .str(emitScriptForJson(eventId.toString(), payloadJson))
                            .finish(),
                        wakeNow);
}

// Only the outermost batch works out visibility; nested ones take over its answer. The old batch
// pointer is read here, before the body overwrites it.
WebBrowserComponent::ScopedEventBatch::ScopedEventBatch(WebBrowserComponent& v)
    : view(v),
      outer(v.batch),
      showing(v.batch != nullptr ? v.batch->showing : v.isShowingNow())
{
    view.batch = this;
}

WebBrowserComponent::ScopedEventBatch::~ScopedEventBatch()
{
    // Batches must end in reverse order of creation. An inner one passes its flag outward, and the
    // outermost wakes the writer once if any stream frame was queued.
    view.batch = outer;
    if (outer != nullptr)
        outer->streamsQueued = outer->streamsQueued || streamsQueued;
    else if (streamsQueued && view.process != nullptr)
        view.process->wakeWriter();
}

void WebBrowserComponent::evaluateJavascript(const juce::String& script, EvaluationCallback callback)
{
    if (process == nullptr || state != State::running)
    {
        if (callback)
            callback({ false, {}, "the web view is not running" });
        return;
    }
    // Id 0 tells the helper that no result is wanted, so nothing is stored for it. Other callbacks
    // stay in the map until a result arrives or the helper fails or exits.
    const auto id = callback ? nextEvalId++ : 0u;
    if (callback)
        pendingEvaluations[id] = std::move(callback);
    process->sendControl(proto::Writer(proto::FrameType::evaluate).u32(id).str(script.toStdString()).finish());
}

//==============================================================================
void WebBrowserComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff15171c));
    if (state == State::failed)
    {
        g.setColour(juce::Colour(0xffe8e8ea));
        g.setFont(16.0f);
        g.drawFittedText(failureMessage, getLocalBounds().reduced(40), juce::Justification::centred, 6);
    }
}

void WebBrowserComponent::resized()
{
    // There is no embed until the helper has reported its window; handleFrame calls this again at
    // that point.
    if (embed != nullptr)
        embed->setBounds(getLocalBounds());
}

void WebBrowserComponent::focusGained(FocusChangeType) {}

// X keyboard focus and the page. A click in the page makes GTK ask for focus
// (XEMBED_REQUEST_FOCUS); JUCE's XEmbedComponent then puts X focus on the
// plug window. Giving the JUCE component focus away makes JUCE send
// XEMBED_FOCUS_OUT and put X focus back on the peer's key proxy, the window
// JUCE reads keys from. It must be the key proxy, not the top-level window:
// X delivers keys to the window under the pointer when that lies inside the
// focus window, so focusing a window that contains the page (pointer still
// over it) would hand the keys straight back to WebKit. When focus was held
// outside the editor's own windows before the page took it (a host's own
// focus window), it is restored there.
namespace
{
struct ScopedXDisplay
{
    // Uses a connection of its own. It may fail to open, so users must test display for null.
    ScopedXDisplay() : display(XOpenDisplay(nullptr))
    {
        // The host owns the process's X error handler (Xlib's default exits);
        // a window that vanished meanwhile must cost a failed request only.
        if (display != nullptr)
            previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    }
    ~ScopedXDisplay()
    {
        if (display == nullptr)
            return;
        // Xlib buffers requests and errors arrive later. Waiting for them here lets the quiet
        // handler catch them before the host's handler is back in place.
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
    }
    Display* display;
    int (*previous)(Display*, XErrorEvent*) = nullptr;
};

// Climbs from w towards the root and counts w itself as inside. For focus 30 in 20 in ancestor 10,
// the third pass returns true.
bool isInside(Display* d, Window w, Window ancestor)
{
    for (int depth = 0; w != 0 && w != PointerRoot && depth < 64; ++depth)
    {
        if (w == ancestor)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        // A window that vanished during the climb counts as outside.
        if (XQueryTree(d, w, &root, &parent, &children, &n) == 0)
            return false;
        // Xlib allocates the child list even though only the parent is wanted.
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return false;
        w = parent;
    }
    return false;
}
} // namespace

void WebBrowserComponent::rememberHostFocus()
{
    // Cleared first, so an early return cannot leave a window from an earlier focus change to be
    // restored.
    hostFocusWindow = 0;
    auto* peer = getPeer();
    ScopedXDisplay x;
    if (peer == nullptr || x.display == nullptr)
        return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    const auto ownWindow = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    // Focus within the editor's own window is not recorded; returnKeyboardFocusToHost then leaves
    // it where JUCE puts it.
    if (focus != 0 && focus != PointerRoot && !isInside(x.display, focus, ownWindow))
        hostFocusWindow = (unsigned long) focus;
}

void WebBrowserComponent::returnKeyboardFocusToHost()
{
    // Comes before the restore below, since giving focus away makes JUCE move X focus itself and
    // would undo a restore done earlier.
    if (embed != nullptr && embed->hasKeyboardFocus(true))
        embed->giveAwayKeyboardFocus();

    if (hostFocusWindow == 0)
        return;
    // Taking the value clears it, so one remembered focus is restored at most once.
    const auto target = (Window) std::exchange(hostFocusWindow, 0ul);
    ScopedXDisplay x;
    if (x.display == nullptr)
        return;
    XWindowAttributes attributes {};
    // The window may have been destroyed or unmapped meanwhile, and X refuses focus to a window
    // that is not viewable.
    if (XGetWindowAttributes(x.display, target, &attributes) != 0 && attributes.map_state == IsViewable)
        XSetInputFocus(x.display, target, RevertToParent, CurrentTime);
}

} // namespace dorvieq::web
