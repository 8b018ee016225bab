// dorvieq-webview: the editor's web view, run as its own process.
//
// The plug-in starts this program with posix_spawn (never a fork of the host
// without exec) and talks to it over two pipes with the frames of
// src/webview/BridgeProtocol.h. It hosts WebKitGTK 4.1 inside a GtkPlug whose
// window id it reports first, so the plug-in can embed it with XEmbed. Every
// byte the page sees comes from the plug-in through the "juce" URI scheme; the
// view never touches files or the network. It exits as soon as its input pipe
// closes, i.e. when the editor goes away or the host dies.
//
// Usage: dorvieq-webview --bridge   (fd 3: frames from the plug-in, fd 4: frames to it)

#include "webview/BridgeProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace proto = dorvieq::web::protocol;

namespace
{
constexpr const char* kScheme = "juce";
constexpr const char* kOrigin = "juce://juce.backend/";

// Only the own scheme may supply anything; inline script and style are needed
// because the page is one self-contained document.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src juce: 'unsafe-inline' 'wasm-unsafe-eval'; style-src juce: 'unsafe-inline'; "
    "img-src juce: data: blob:; font-src juce: data:; connect-src juce:; media-src 'none'; "
    "object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";

int inFd = -1, outFd = -1;
WebKitWebView* view = nullptr;
WebKitUserContentManager* contentManager = nullptr;
proto::FrameParser parser;
std::map<uint32_t, WebKitURISchemeRequest*> pendingRequests;
uint32_t nextRequestId = 1;
bool helloReceived = false;

void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        _exit(0);
}

void send(const std::string& frame)
{
    size_t done = 0;
    while (done < frame.size())
    {
        const auto n = ::write(outFd, frame.data() + done, frame.size() - done);
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        quit(); // the plug-in is gone
        return;
    }
}

bool isOwnUri(const char* uri) { return uri != nullptr && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0; }

// The empty page the view shows while the editor is hidden.
bool isBlank(const char* uri) { return uri != nullptr && std::strcmp(uri, "about:blank") == 0; }

//==============================================================================
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer)
{
    if (!isOwnUri(webkit_uri_scheme_request_get_uri(request)))
    {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto id = nextRequestId++;
    pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    send(proto::Writer(proto::FrameType::resourceRequest).u32(id).str(path != nullptr ? path : "/").finish());
}

void answerRequest(proto::Reader& r)
{
    const auto id = r.u32();
    const bool found = r.u8() != 0;
    const auto mime = std::string(r.str());
    const auto data = r.str();
    if (!r.ok())
        return;

    auto it = pendingRequests.find(id);
    if (it == pendingRequests.end())
        return;
    auto* request = it->second;
    pendingRequests.erase(it);

    if (!found)
    {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    else
    {
        GBytes* bytes = g_bytes_new(data.data(), data.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64) data.size());
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }
    g_object_unref(request);
}

//==============================================================================
void onEvaluated(GObject* source, GAsyncResult* result, gpointer userData)
{
    const auto id = GPOINTER_TO_UINT(userData);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (id == 0)
    {
        if (error != nullptr)
            g_error_free(error);
        if (value != nullptr)
            g_object_unref(value);
        return;
    }

    proto::Writer w(proto::FrameType::evalResult);
    w.u32(id);
    if (value == nullptr)
    {
        w.u8(0).str(error != nullptr && error->message != nullptr ? error->message : "evaluation failed");
    }
    else
    {
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        w.u8(1).str(json != nullptr ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    if (error != nullptr)
        g_error_free(error);
    send(w.finish());
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr && std::strlen(text) <= proto::kMaxPageMessage)
        send(proto::Writer(proto::FrameType::pageMessage).str(text).finish());
    g_free(text);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (isOwnUri(uri) || isBlank(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED)
        send(proto::Writer(proto::FrameType::loadEvent).u8((uint8_t) proto::LoadEvent::started).finish());
    else if (event == WEBKIT_LOAD_FINISHED)
        send(proto::Writer(proto::FrameType::loadEvent).u8((uint8_t) proto::LoadEvent::finished).finish());
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer)
{
    send(proto::Writer(proto::FrameType::loadEvent).u8((uint8_t) proto::LoadEvent::failed).finish());
    return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    // Without its web process the view is dead; exiting lets the plug-in
    // notice and start a fresh helper.
    _exit(4);
}

//==============================================================================
void handleFrame(const proto::Frame& frame)
{
    proto::Reader r(frame.body);
    switch (frame.type)
    {
        case proto::FrameType::hostHello:
        {
            const auto version = r.u32();
            const auto script = std::string(r.str());
            if (!r.ok() || version != proto::kVersion)
                _exit(3);
            helloReceived = true;
            // The bridge exists only in the plug-in's own pages.
            const gchar* const allowList[] = { "juce://juce.backend/*", nullptr };
            WebKitUserScript* userScript =
                webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
            webkit_user_content_manager_add_script(contentManager, userScript);
            webkit_user_script_unref(userScript);
            break;
        }
        case proto::FrameType::navigate:
        {
            const auto url = std::string(r.str());
            if (r.ok() && helloReceived && (isOwnUri(url.c_str()) || isBlank(url.c_str())))
                webkit_web_view_load_uri(view, url.c_str());
            break;
        }
        case proto::FrameType::resourceResponse:
            answerRequest(r);
            break;
        case proto::FrameType::evaluate:
        {
            const auto id = r.u32();
            const auto script = r.str();
            if (r.ok() && helloReceived)
                webkit_web_view_evaluate_javascript(view, script.data(), (gssize) script.size(), nullptr, nullptr,
                                                    nullptr, onEvaluated, GUINT_TO_POINTER(id));
            break;
        }
        default:
            break; // unknown frames from a newer plug-in of the same version are ignored
    }
}

gboolean onInput(gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (n <= 0)
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    parser.feed(buffer, (size_t) n);
    while (auto frame = parser.next())
        handleFrame(*frame);
    if (parser.isPoisoned())
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// WebKit's own child processes inherit descriptors 0 to 2, and anything not
// close-on-exec. Move the pipes to private close-on-exec descriptors and keep
// stdin/stdout away from them.
bool takeOverDescriptors()
{
    inFd = fcntl(3, F_DUPFD_CLOEXEC, 10);
    outFd = fcntl(4, F_DUPFD_CLOEXEC, 10);
    if (inFd < 0 || outFd < 0)
        return false;
    ::close(3);
    ::close(4);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0)
    {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::close(devNull);
    }
    const int flags = fcntl(inFd, F_GETFL);
    fcntl(inFd, F_SETFL, flags | O_NONBLOCK);
    return true;
}

WebKitSettings* makeSettings()
{
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Accelerated compositing falls back to software GL under Xvfb and in
    // many hosts, which costs several cores; plain software painting is cheap.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    return settings;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--bridge") != 0)
    {
        g_printerr("dorvieq-webview is started by the Quiren EQ plug-in; it is not meant to be run by hand.\n");
        return 64;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (!takeOverDescriptors())
        return 65;

    g_setenv("NO_AT_BRIDGE", "1", TRUE); // no accessibility bus inside a plug-in window
    gdk_set_allowed_backends("x11");     // XEmbed needs an X11 window, even under a Wayland session
    if (!gtk_init_check(&argc, &argv))
        return 2;

    auto* dataManager = webkit_website_data_manager_new_ephemeral();
    // A second lock besides the URI policy: requests that navigation policy
    // never sees (fetch, images, fonts) would go to a dead loopback proxy.
    auto* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(dataManager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);

    auto* context = webkit_web_context_new_with_website_data_manager(dataManager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    contentManager = webkit_user_content_manager_new();
    // Connect before registering, so no early message is lost.
    g_signal_connect(contentManager, "script-message-received::__JUCE__", G_CALLBACK(onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(contentManager, "__JUCE__");

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        contentManager, "settings", makeSettings(), nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);

    GtkWidget* plug = gtk_plug_new(0);
    // Unembedding destroys the plug; without a window there is nothing left to do.
    g_signal_connect(plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(); }), nullptr);
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
    gtk_widget_show_all(plug);

    const auto windowId = (uint64_t) gtk_plug_get_id(GTK_PLUG(plug));
    send(proto::Writer(proto::FrameType::helperHello)
             .u32(proto::kVersion)
             .u32((uint32_t) (windowId & 0xffffffffu))
             .u32((uint32_t) (windowId >> 32))
             .finish());

    g_unix_fd_add(inFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();

    // Leave at once: tearing WebKit down politely can take long, and its
    // child processes exit by themselves when their connection closes.
    _exit(0);
}
