// The editor for real: a private Xvfb, the helper, WebKit and the page from
// memory. Each test has strict time limits and never waits without bound.
#include "EditorTestSupport.h"
#include "PrivateXServer.h"

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if DORVIEQ_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif
// Xlib's event-type macros collide with JUCE class names.
#undef KeyPress
#undef KeyRelease

#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the plug-in's editor on a private X server, checking its web page, helper processes,
// window placement, keyboard focus and meters. A global environment starts the server and JUCE
// before the first test and shuts them down after the last. Most tests then build a processor, an
// editor and a window in that order, wait until the page is ready, and act on the page by script
// or on the window by X requests. Replies come through the message loop, so waiting is done by
// pumping it up to a deadline. Process checks read /proc.
extern char** environ;

using dorvieq::test::pumpFor;
using dorvieq::test::pumpUntil;

namespace
{
// Generous for a loaded 2-core machine; a healthy run needs a few seconds.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStepTimeoutMs = 15000;

using dorvieq::test::PrivateXServer;
// Null until the environment's SetUp has run. It is set before the server is started, so a failed
// start shows as an empty display name, which REQUIRE_X_SERVER tests for.
PrivateXServer* xserver = nullptr;

// Order matters here: DISPLAY has to be set before JUCE is initialised, since JUCE opens its X
// connection from it. On the way down JUCE goes first, while the server it is connected to still
// runs.
class XEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Room for the large editor window the screenshots show.
        static PrivateXServer server { "1920x1200x24" };
        xserver = &server;
        // Without a server JUCE is left uninitialised; the tests then fail at their first
        // statement instead of touching a window.
        if (!server.start())
            return;
        ::setenv("DISPLAY", server.display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // Inside a plug-in JUCE leaves X errors to the host's handler; this
        // test is the host, and like any host it does not die of one.
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override
    {
        // Closes JUCE's connection before the server under it stops. Harmless when SetUp returned
        // early and init is still null.
        init.reset();
        if (xserver != nullptr)
            xserver->stop();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// Runs during static initialisation, before main. GoogleTest takes ownership of the environment
// and deletes it, so nothing here may do so.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new XEnvironment());

//==============================================================================
// Fields after the command name in /proc/<pid>/stat: state, ppid, pgrp, ...
juce::StringArray statFields(const juce::File& procDir)
{
    const auto stat = procDir.getChildFile("stat").loadFileAsString();
    // The command name stands in parentheses and may itself hold spaces or ")", so the cut is made
    // after the last ")". From "42 (a (b) c) S 7 42" the fields are "S", "7", "42": state at 0,
    // parent at 1, process group at 2. A process that has gone yields an empty text and so an
    // empty array.
    return juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
}

// Zombies count as gone: they have left, whoever reaps them (a container's
// init may never do so).
bool processGone(pid_t pid)
{
    auto f = statFields(juce::File("/proc/" + juce::String(pid)));
    return f.isEmpty() || f[0] == "Z";
}

// Scans every numeric directory in /proc, because a group can outlive its leader: checking the
// helper's pid alone would miss WebKit children left in its group. Zombies are passed over, as in
// processGone.
bool processGroupGone(pid_t group)
{
    juce::Array<juce::File> dirs;
    juce::File("/proc").findChildFiles(dirs, juce::File::findDirectories, false);
    for (auto& d : dirs)
    {
        // Entries such as "self" or "sys" convert to 0 and are no processes.
        if (d.getFileName().getIntValue() <= 0)
            continue;
        auto f = statFields(d);
        // A process may exit between the listing and the read, which leaves no fields; the size
        // check comes first for that case.
        if (f.size() > 2 && f[2].getIntValue() == group && f[0] != "Z")
            return false;
    }
    return true;
}

// Children of a process with a given command name (from /proc).
std::vector<pid_t> childrenNamed(pid_t parent, const juce::String& comm)
{
    std::vector<pid_t> found;
    juce::Array<juce::File> dirs;
    juce::File("/proc").findChildFiles(dirs, juce::File::findDirectories, false);
    for (auto& d : dirs)
    {
        const auto pid = d.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = d.getChildFile("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
        const auto f = statFields(d);
        // The kernel keeps only 15 characters of a command name, so the wanted name is cut to the
        // same length: "WebKitWebProcess" has 16 and is found as "WebKitWebProces". The match is
        // by prefix, so longer names with the same start count too.
        if (f.size() > 1 && f[1].getIntValue() == parent && f[0] != "Z" && name.startsWith(comm.substring(0, 15)))
            found.push_back((pid_t) pid);
    }
    return found;
}

juce::File artefactDir()
{
    // Placed beside the test binary, so the pictures land in the same spot whatever the working
    // directory is.
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("test-artefacts");
    dir.createDirectory();
    return dir;
}

// Grabs the whole X screen into a PNG (the embedded WebKit window included,
// which a JUCE component snapshot would not contain).
bool screenshot(const juce::File& file)
{
    // A connection of its own, separate from JUCE's. The null name means the DISPLAY variable,
    // which SetUp has pointed at the private server.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a {};
    XGetWindowAttributes(d, root, &a);
    XImage* xi = XGetImage(d, root, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);
    bool ok = false;
    if (xi != nullptr)
    {
        juce::Image img(juce::Image::RGB, a.width, a.height, false);
        {
            // The inner scope ends the pixel access before the image is encoded below, so the
            // writer sees finished data.
            juce::Image::BitmapData bd(img, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x)
                {
                    // Read as 0xRRGGBB, which fits the 24-bit screen SetUp asks for: 0xFF8000
                    // becomes red 255, green 128, blue 0.
                    const auto px = XGetPixel(xi, x, y);
                    bd.setPixelColour(x, y,
                                      juce::Colour((juce::uint8)((px >> 16) & 0xff), (juce::uint8)((px >> 8) & 0xff),
                                                   (juce::uint8)(px & 0xff)));
                }
        }
        XDestroyImage(xi);
        // JUCE's file stream appends to an existing file, so a picture from an earlier run has to
        // go first or the new one would be written behind it.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        ok = out.openedOk() && png.writeImageToStream(img, out);
    }
    XCloseDisplay(d);
    return ok;
}

//==============================================================================
// Runs a script in the page and returns its JSON-decoded value.
struct PageProbe
{
    explicit PageProbe(dorvieq::web::WebBrowserComponent& v) : view(v) {}

    // The answer arrives as a callback on the message loop, so the call pumps that loop until the
    // callback has run. A timeout and a script that fails both give nullopt; callers can't tell
    // the two apart. A script that starts something asynchronous ends in "; 0" so that its value
    // is a plain number and not a promise, and its outcome is left on window for a later poll.
    std::optional<juce::var> eval(const juce::String& script, int timeoutMs = kStepTimeoutMs)
    {
        bool done = false;
        dorvieq::web::WebBrowserComponent::EvaluationResult result;
        view.evaluateJavascript(script,
                                [&](const auto& r)
                                {
                                    result = r;
                                    done = true;
                                });
        if (!pumpUntil([&] { return done; }, timeoutMs) || !result.ok)
        {
            return std::nullopt;
        }

        return result.result;
    }

    // Polls a script until its value satisfies pred.
    bool waitFor(const juce::String& script, const std::function<bool(const juce::var&)>& pred,
                 int timeoutMs = kStepTimeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            // A failed evaluation counts as "not yet" and is tried again, which lets a caller wait
            // across a page load.
            if (auto v = eval(script, timeoutMs); v.has_value() && pred(*v))
                return true;
            // Lets the message loop work between polls, so the page and the editor get on with
            // what is being waited for.
            pumpFor(30);
        }
        return false;
    }

    // The probe refers to the view, not to one page or helper, so it stays usable when the page is
    // reloaded or the helper replaced. The view must outlive it.
    dorvieq::web::WebBrowserComponent& view;
};

// No title bar buttons are requested, and the window goes straight onto the desktop. The close
// handler is overridden because JUCE's own asserts when it is reached.
struct EditorWindow : juce::DocumentWindow
{
    EditorWindow() : juce::DocumentWindow("Quiren EQ", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};

// Stands in for a host that handles key presses: it counts them and returns true, which marks the
// key as used and stops JUCE from offering it further.
struct KeyCounter : juce::KeyListener
{
    bool keyPressed(const juce::KeyPress&, juce::Component*) override
    {
        ++presses;
        return true;
    }
    int presses = 0;
};

// FAIL returns from the enclosing function, so this has to stand directly in a test body, before
// anything there opens a window.
#define REQUIRE_X_SERVER()                                                                                             \
    if (xserver == nullptr || xserver->display.empty())                                                                \
    FAIL() << "Xvfb could not be started"
} // namespace

//==============================================================================
TEST(EditorEndToEnd, PageRunsFromMemoryAndParametersFlowBothWays)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    // The window only borrows the editor; the unique_ptr above keeps ownership. The true makes the
    // window take its size from the editor.
    window->setContentNonOwned(editor.get(), true);
    window->setTopLeftPosition(20, 20);
    window->setVisible(true);

    auto& view = *editor->getWebView();
    // Waiting for the failed state as well ends the wait at once when the start goes wrong, and
    // the next assertion then prints the reason instead of a bare timeout.
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady() || view.getState() == decltype(view.getState())::failed; },
                          kStartTimeoutMs))
        << "the page did not come up";
    ASSERT_EQ(view.getFailureMessage(), "");
    const pid_t helper = view.getHelperProcessId();
    ASSERT_GT(helper, 0);

    PageProbe page(view);
    auto href = page.eval("location.href");
    ASSERT_TRUE(href.has_value());
    EXPECT_EQ(href->toString(), "juce://juce.backend/");
    EXPECT_TRUE(page.waitFor("document.readyState", [](auto& v) { return v.toString() == "complete"; }));
    EXPECT_EQ(page.eval("window.__JUCE__.initialisationData.pluginVersion[0]")->toString(), "1.4.0");
    EXPECT_EQ(page.eval("window.__JUCE__.initialisationData.__juce__platform[0]")->toString(), "linux");
    // No way out of the own scheme: a fetch to the network fails.
    page.eval("fetch('http://127.0.0.1:1/').then(() => window.__net = 'reached', () => window.__net = 'blocked'); 0");
    // window.__net is undefined until the fetch settles; the empty string stands for "no outcome
    // yet" and keeps the poll going.
    EXPECT_TRUE(page.waitFor("window.__net || ''", [](auto& v) { return v.toString() == "blocked"; }));

    // The page's bridge script, as the page itself imports it.
    page.eval("import('./juce-frontend.js').then(m => { window.__t = m; }); 0");
    ASSERT_TRUE(page.waitFor("typeof window.__t", [](auto& v) { return v.toString() == "object"; }));

    // Processor -> page.
    auto* freq = processor.apvts.getParameter("b1_freq");
    // The host interface takes normalised values from 0 to 1, so 1234 Hz is converted first. The
    // page's scaled value must come back within 1 Hz.
    freq->setValueNotifyingHost(freq->convertTo0to1(1234.0f));
    EXPECT_TRUE(page.waitFor("window.__t.getSliderState('b1_freq').getScaledValue()",
                             [](auto& v) { return std::abs((double) v - 1234.0) < 1.0; }));

    // Page -> processor.
    auto* bypass = processor.apvts.getParameter("bypass");
    // The page is about to switch bypass on; were it on already, the wait below would succeed
    // without any message from the page.
    ASSERT_LT(bypass->getValue(), 0.5f);
    page.eval("window.__t.getToggleState('bypass').setValue(true); 0");
    EXPECT_TRUE(pumpUntil([&] { return bypass->getValue() >= 0.5f; }, kStepTimeoutMs));

    // A native function round trip.
    page.eval("window.__t.getNativeFunction('getHostFs')().then(v => { window.__fs = v; }); 0");
    // 48000 is the rate handed to the processor before the editor was built, so the value has gone
    // from there through the native function to the page.
    EXPECT_TRUE(page.waitFor("window.__fs || 0", [](auto& v) { return (double) v == 48000.0; }));

    EXPECT_TRUE(screenshot(artefactDir().getChildFile("editor-in-process.png")));

    // Hidden, the page is unloaded (events to it are dropped); shown again,
    // it comes back fresh and pulls the processor's state.
    editor->setVisible(false);
    // The script still gets an answer while the page is unloaded: the helper stays up and only the
    // document is replaced by about:blank.
    EXPECT_TRUE(page.waitFor("location.href", [](auto& v) { return v.toString() == "about:blank"; }));
    EXPECT_FALSE(view.isPageReady());
    editor->setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStepTimeoutMs));
    // The reload threw away everything kept on window, so the bridge module has to be imported
    // again.
    page.eval("import('./juce-frontend.js').then(m => { window.__t = m; }); 0");
    ASSERT_TRUE(page.waitFor("typeof window.__t", [](auto& v) { return v.toString() == "object"; }));
    // Bypass was switched on by the previous page. The fresh one can only know that from the
    // processor, so true here shows that the state was pulled and not just left at its default.
    EXPECT_TRUE(
        page.waitFor("window.__t.getToggleState('bypass').getValue()", [](auto& v) { return v.isBool() && (bool) v; }));

    // Closing the editor ends the helper and everything WebKit started.
    window->clearContentComponent();
    // The window goes before the editor it was showing, and both go before the check, since it is
    // the editor's end that has to stop the helper.
    window.reset();
    editor.reset();
    // The helper's pid serves as the group id too, so the second check covers the processes that
    // share its group.
    EXPECT_TRUE(pumpUntil([&] { return processGone(helper) && processGroupGone(helper); }, kStepTimeoutMs))
        << "helper or WebKit processes left behind";
}

TEST(EditorEndToEnd, StandaloneAppShowsTheEditorAndLeavesNothingBehindWhenKilled)
{
    REQUIRE_X_SERVER();
    const char* argv[] = { DORVIEQ_STANDALONE_PATH, nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are the app's standard output and error; sending them to /dev/null keeps
    // its messages out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t app = -1;
    // Passing environ hands on the DISPLAY set in SetUp, so the app opens its window on the
    // private server.
    ASSERT_EQ(::posix_spawn(&app, DORVIEQ_STANDALONE_PATH, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The app opens its editor, which starts the helper, which starts WebKit.
    pid_t helper = -1;
    // Searches two levels down: a child of the app with the helper's name, then a child of that
    // helper with WebKit's. The helper's pid is kept for the checks after the kill, when it can no
    // longer be found through its parent.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            auto c = childrenNamed(app, "dorvieq-webview");
            if (!c.empty())
                helper = c.front();
            return helper > 0 && !childrenNamed(helper, "WebKitWebProcess").empty();
        },
        kStartTimeoutMs))
        << "the standalone app did not start its web view";
    pumpFor(3000); // let the page paint before the picture
    EXPECT_TRUE(screenshot(artefactDir().getChildFile("editor-standalone.png")));

    // A host that dies takes its helper with it: the pipe closes, the helper leaves.
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    EXPECT_TRUE(pumpUntil([&] { return processGone(helper) && processGroupGone(helper); }, kStepTimeoutMs))
        << "helper or WebKit processes outlived the app";
    // Clean-up for a failed check: the negative pid sends the signal to the whole group, so
    // leftovers don't run on beside the following tests. The assertion above has made sure that
    // helper is a real pid.
    if (!processGroupGone(helper))
        ::kill(-helper, SIGKILL);
}

TEST(EditorEndToEnd, ACrashedHelperIsRestartedOnceThenTheEditorSaysSo)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(editor.get(), true);
    window->setVisible(true);
    auto& view = *editor->getWebView();
    using State = dorvieq::web::WebBrowserComponent::State;

    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStartTimeoutMs));
    const pid_t first = view.getHelperProcessId();
    ::kill(first, SIGKILL);
    // Both conditions are needed. Just after the kill the view may still report the old page as
    // ready, and a new pid alone doesn't mean that its page has loaded.
    ASSERT_TRUE(pumpUntil([&] { return view.getHelperProcessId() != first && view.isPageReady(); }, kStartTimeoutMs))
        << "no fresh helper after a crash";
    const pid_t second = view.getHelperProcessId();
    PageProbe page(view);
    // The module is imported in the new helper's page, which shows that it runs scripts and serves
    // the page's files, not only that it reports ready.
    page.eval("import('./juce-frontend.js').then(m => { window.__t = m; }); 0");
    EXPECT_TRUE(page.waitFor("typeof window.__t", [](auto& v) { return v.toString() == "object"; }));

    ::kill(second, SIGKILL);
    // The second crash uses up the single restart, so the view has to end in the failed state with
    // a message to show.
    ASSERT_TRUE(pumpUntil([&] { return view.getState() == State::failed; }, kStepTimeoutMs));
    EXPECT_TRUE(view.getFailureMessage().isNotEmpty());
    // Both groups are checked: a helper killed outright can't stop its own WebKit processes, so
    // they must be seen to leave as well.
    EXPECT_TRUE(pumpUntil([&] { return processGroupGone(first) && processGroupGone(second); }, kStepTimeoutMs));
    window->clearContentComponent();
}

// The Standalone's content: a notice bar above the editor while audio input
// is muted; removing it moves the editor up and shrinks the window, with the
// editor's own size unchanged.
struct NoticeHolder : juce::Component
{
    explicit NoticeHolder(juce::Component& e) : editor(e)
    {
        // The editor's current size decides the holder's, so the editor must already have one. The
        // notice starts out shown, hence the added height.
        addAndMakeVisible(editor);
        setSize(editor.getWidth(), editor.getHeight() + kNotice);
    }
    void setNotice(bool shown)
    {
        // Has to be set before setSize, because that calls resized(), which reads it to place the
        // editor.
        notice = shown;
        setSize(editor.getWidth(), editor.getHeight() + (notice ? kNotice : 0));
    }
    // Moves the editor without ever resizing it. The editor therefore gets no resize of its own,
    // and the web view has to notice the parent's move by other means; that is the case under
    // test.
    void resized() override { editor.setTopLeftPosition(0, notice ? kNotice : 0); }
    static constexpr int kNotice = 30;
    juce::Component& editor;
    bool notice = true;
};

// Where the page's X window lies in the top-level window, against where its
// component lies there.
static juce::Point<int> xPositionIn(Display* d, unsigned long window, unsigned long topLevel)
{
    int x = -1, y = -1;
    Window child = 0;
    // Waits until the server has handled this connection's requests, so the answer reflects its
    // current state. If the server rejects a window id, the handler from SetUp swallows the error
    // and x and y stay at -1.
    XSync(d, False);
    XTranslateCoordinates(d, (Window) window, (Window) topLevel, 0, 0, &x, &y, &child);
    return { x, y };
}

TEST(EditorEndToEnd, ThePageFollowsItsComponentWhenOnlyAParentMoves)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    NoticeHolder holder(*editor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(&holder, true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    auto& view = *editor->getWebView();
    // The window id is awaited too, as the position check needs a real X window to ask about.
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady() && view.getClientWindowId() != 0; }, kStartTimeoutMs));

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // On X11 JUCE returns the window id in the form of a pointer; going through the pointer-sized
    // integer turns it back into a number.
    const auto topLevel = (unsigned long) (juce::pointer_sized_int) window->getWindowHandle();
    auto expected = [&] { return window->getLocalPoint(&view, juce::Point<int> {}); };
    // Both sides are read afresh on each poll, since the X window follows its component some time
    // later. X counts in physical pixels and JUCE in logical ones, so equality presumes a display
    // scale of 1.
    auto placed = [&] { return xPositionIn(d, view.getClientWindowId(), topLevel) == expected(); };
    EXPECT_TRUE(pumpUntil(placed, kStepTimeoutMs)) << "with the notice";

    // Toggled both ways: the editor moves by the bar's height, its size stays.
    for (bool shown : { false, true, false })
    {
        // The holder starts with the notice shown, so each of the three steps is a real change:
        // the editor's y goes from 30 to 0, back to 30 and to 0 again.
        const auto before = editor->getBounds();
        holder.setNotice(shown);
        // With both origins zeroed only the sizes are compared. A change of size would move the
        // page by the ordinary resize path and prove nothing about the parent's move.
        ASSERT_EQ(editor->getBounds().withZeroOrigin(), before.withZeroOrigin());
        ASSERT_NE(editor->getY(), before.getY());
        EXPECT_TRUE(pumpUntil(placed, kStepTimeoutMs))
            << "notice " << (shown ? "shown" : "removed") << ": page at "
            << xPositionIn(d, view.getClientWindowId(), topLevel).toString() << ", component at "
            << expected().toString();
    }
    XCloseDisplay(d);
    window->clearContentComponent();
}

#if DORVIEQ_HAVE_XTEST
// Where X keyboard focus is: the window and whether it lies inside `ancestor`.
static bool focusInside(Display* d, Window ancestor)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Climbs from the focused window towards the root, looking for the ancestor on the way. Focus
    // may also be None (0) or PointerRoot, which are not windows and can't be queried, so both end
    // the walk with false.
    for (Window w = focus; w != 0 && w != PointerRoot;)
    {
        if (w == ancestor)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n) == 0)
            return false;
        // The query allocates the child list even though only the parent is wanted; it has to be
        // freed at each step.
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

TEST(EditorEndToEnd, KeysReachTheHostAgainAfterAClickInThePage)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(editor.get(), true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    KeyCounter keys;
    window->addKeyListener(&keys);
    // A JUCE component takes keyboard focus only if it asks for it; without this the grab below
    // would not give the window the keys.
    window->setWantsKeyboardFocus(true);

    auto& view = *editor->getWebView();
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStartTimeoutMs));
    PageProbe page(view);
    ASSERT_TRUE(page.waitFor("document.readyState", [](auto& v) { return v.toString() == "complete"; }));

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    window->toFront(true);
    window->grabKeyboardFocus();
    // Time for the focus change to reach the server before the first key is sent.
    pumpFor(200);

    // Where focus is, from both sides, for a failure message.
    auto focusReport = [&]
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        // A short limit of its own, so a page that no longer answers delays the failure message by
        // two seconds at most. The report is built only when an expectation fails.
        const auto pageSide = page.eval("JSON.stringify({ hasFocus: document.hasFocus(), active: "
                                        "document.activeElement ? document.activeElement.tagName : null })",
                                        2000);
        return "X focus 0x" + juce::String::toHexString((juce::int64) focus) + ", page client 0x"
               + juce::String::toHexString((juce::int64) view.getClientWindowId()) + ", host window 0x"
               + juce::String::toHexString((juce::int64)(juce::pointer_sized_int) window->getWindowHandle()) + ", page "
               + (pageSide.has_value() ? pageSide->toString() : juce::String("(no answer)"));
    };

    auto typeKey = [&]
    {
        // XTest sends key codes, not characters, so the code for "a" is looked up in the server's
        // keyboard map. The release follows at once, so no key stays down.
        const auto code = XKeysymToKeycode(d, XStringToKeysym("a"));
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XSync(d, False);
    };
    // The starting point: the host window gets keys before the click. Without it, a later failure
    // could not be blamed on the page.
    typeKey();
    ASSERT_TRUE(pumpUntil([&] { return keys.presses > 0; }, kStepTimeoutMs)) << "the host window never had the keys";

    // A click in the page: WebKit takes the keyboard ...
    page.eval("window.__keys = 0; document.addEventListener('keydown', () => window.__keys++, true); 0");
    const auto centre = editor->getScreenBounds().getCentre();
    // The pointer is placed first, since a button event takes effect wherever the pointer is; -1
    // means the screen it is already on.
    XTestFakeMotionEvent(d, -1, centre.x, centre.y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    // The button is held down during this wait, because focus is handed back on release and the
    // page's turn would otherwise be easy to miss. The result is kept and checked only after the
    // release, so the report describes the state after it.
    const bool pageTookFocus =
        pumpUntil([&] { return focusInside(d, (Window) view.getClientWindowId()); }, kStepTimeoutMs);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    EXPECT_TRUE(pageTookFocus) << focusReport();

    // ... and on release the page asks for the host to have it back.
    keys.presses = 0;
    EXPECT_TRUE(pumpUntil([&] { return !focusInside(d, (Window) view.getClientWindowId()); }, kStepTimeoutMs))
        << focusReport();
    // Lets JUCE handle the returning focus before the next key arrives.
    pumpFor(100);
    typeKey();
    EXPECT_TRUE(pumpUntil([&] { return keys.presses > 0; }, kStepTimeoutMs))
        << "keys stayed in the page; " << focusReport();
    // The capturing listener, added before the click, counts every keydown in the document. Zero
    // means the key went to the host alone and was not delivered to both sides.
    EXPECT_EQ((int) page.eval("window.__keys")->operator int(), 0);

    XCloseDisplay(d);
    // The counter is declared after the window and so dies first; the window must not be left with
    // a pointer to it.
    window->removeKeyListener(&keys);
    window->clearContentComponent();
}
#endif

#if DORVIEQ_HAVE_XTEST
// Counts the host-visible gestures per parameter, as a host's automation does.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    static juce::String idOf(juce::AudioProcessor* p, int index)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p->getParameters()[index]);
        // Parameters without an id are listed under their index, so an unexpected gesture still
        // shows up in the maps.
        return withId != nullptr ? withId->paramID : juce::String(index);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* p, int index) override
    {
        begins[idOf(p, index)]++;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* p, int index) override
    {
        ends[idOf(p, index)]++;
    }
    std::map<juce::String, int> begins, ends;
};

TEST(EditorEndToEnd, ANodeDraggedWithTheMouseMovesTheBandInOneGesture)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    auto* on = processor.apvts.getParameter("b3_on");
    auto* freq = processor.apvts.getParameter("b3_freq");
    auto* gain = processor.apvts.getParameter("b3_gain");
    // The values are set before the editor exists, so the page starts from them: band 3 on, at
    // 1000 Hz and 3 dB.
    freq->setValueNotifyingHost(freq->convertTo0to1(1000.0f));
    gain->setValueNotifyingHost(gain->convertTo0to1(3.0f));
    on->setValueNotifyingHost(1.0f);

    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(editor.get(), true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    auto& view = *editor->getWebView();
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStartTimeoutMs));
    PageProbe page(view);

    // The scope has the band and has come to rest: its node stays put.
    const juce::String nodeScript =
        "(() => { const q = window.__quiren; if (!q || !q.model.band(2).on || q.scope.sc.moving) return '';"
        " const r = document.getElementById('scope').getBoundingClientRect(), n = q.scope.nodeXY(2), d = "
        "window.devicePixelRatio || 1;"
        " return JSON.stringify({ x: (r.left + n.x) * d, y: (r.top + n.y) * d, W: q.scope.sc.geo.W * d,"
        " f: q.model.band(2).f }); })()";
    // The script answers with an empty string until the band is on and the scope has stopped
    // moving. Then it gives the node's place in device pixels, the plot width W and the band's
    // frequency. The page counts bands from 0, so its band 2 is the processor's b3.
    juce::var node;
    juce::String last;
    ASSERT_TRUE(page.waitFor(
        nodeScript,
        [&](const juce::var& v)
        {
            const auto s = v.toString();
            // Rest means two equal, non-empty answers in a row. For the answers "", A, B, B the
            // node is taken at the second B; A and the first B each differ from the one before.
            const bool stable = s.isNotEmpty() && s == last;
            last = s;
            if (stable)
                node = juce::JSON::parse(s);
            return stable;
        },
        kStartTimeoutMs))
        << "the band's node never came to rest on the scope";
    ASSERT_NEAR((double) node["f"], 1000.0, 0.5);

    // Attached only now, so the parameter changes made while setting up are not counted.
    GestureCounter gestures;
    static_cast<juce::AudioProcessor&>(processor).addListener(&gestures);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto origin = view.getScreenBounds().getPosition();
    // The script's position is relative to the page, so the view's place on the screen is added to
    // get the root coordinates that XTest expects.
    const int x0 = origin.x + juce::roundToInt((double) node["x"]),
              y0 = origin.y + juce::roundToInt((double) node["y"]);
    constexpr int dx = 120, dy = -30;
    XTestFakeMotionEvent(d, -1, x0, y0, 0);
    XSync(d, False);
    // Gives the page time to see the pointer over the node before the button goes down.
    pumpFor(100);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    pumpFor(50);
    for (int i = 1; i <= 12; ++i)
    {
        // Twelve small steps, as a hand would make, with pauses for the page to follow.
        // Multiplying before dividing makes the last one land exactly on the target: x grows by 10
        // a step up to 120, y ends at -30, which is upwards on the screen.
        XTestFakeMotionEvent(d, -1, x0 + dx * i / 12, y0 + dy * i / 12, 0);
        XSync(d, False);
        pumpFor(20);
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);

    // The processor's parameter follows the page's band, and the host saw
    // exactly one gesture on each dragged parameter.
    const double expected = 1000.0 * std::pow(3000.0, dx / (double) node["W"]);
    // Waits for the end of the gesture as well as for the value, since the value may arrive while
    // the drag is still open.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return std::abs(freq->convertFrom0to1(freq->getValue()) / expected - 1.0) < 0.01
                   && gestures.ends["b3_freq"] > 0;
        },
        kStepTimeoutMs))
        << "frequency " << freq->convertFrom0to1(freq->getValue()) << ", expected about " << expected;
    // Time for any late events: a second gesture arriving after the first would otherwise escape
    // the count.
    pumpFor(300);
    EXPECT_GT(gain->convertFrom0to1(gain->getValue()), 3.1f);
    std::map<juce::String, int> oneEach;
    for (auto& [name, n] : gestures.begins)
        oneEach[name] = n;
    // Whole maps are compared, so a gesture on any other parameter fails the test just as a second
    // one on these two does.
    EXPECT_EQ(oneEach, (std::map<juce::String, int> { { "b3_freq", 1 }, { "b3_gain", 1 } }));
    EXPECT_EQ(gestures.ends, oneEach);
    EXPECT_TRUE(screenshot(artefactDir().getChildFile("editor-node-drag.png")));

    // The counter is destroyed before the processor, so it has to be taken off the listener list
    // first.
    static_cast<juce::AudioProcessor&>(processor).removeListener(&gestures);
    XCloseDisplay(d);
    window->clearContentComponent();
}
#endif

//==============================================================================
// The level meters end to end: a host's audio thread plays a known signal
// through the processor in real time; the page's meters (their texts) must
// read the signal's peak and RMS to 0.1 dB, the input from the signal as
// generated and the output from what the processor returned, per second.
namespace
{
// Plays the part of the host's audio thread for as long as the object lives. The signal function
// is called on that thread, so whatever it refers to must outlive the object, as must the
// processor.
class MeteredAudio
{
public:
    // Per channel and second of audio: peak and RMS in dBFS of the input and
    // the output (input L, R, output L, R).
    struct Second
    {
        double peak[4] {}, rms[4] {};
    };

    MeteredAudio(DorviEQAudioProcessor& p, std::function<float(int channel, int64_t i)> signal)
        : processor(p), fill(std::move(signal)), thread([this] { run(); })
    {
    }
    ~MeteredAudio()
    {
        // The flag ends the loop at its next check, at most about one block later, and the join
        // makes sure nothing still uses the processor or the signal afterwards.
        running = false;
        thread.join();
    }
    // The last complete second (none yet: nullopt).
    std::optional<Second> last()
    {
        const std::lock_guard<std::mutex> lock(mutex); // the test's own thread, not the plug-in's
        return seconds > 0 ? std::optional<Second>(latest) : std::nullopt;
    }

private:
    void run()
    {
        // The block size the test prepares the processor for. 100 blocks make exactly 48000
        // samples, so a measured second ends on a block boundary.
        constexpr int kBlock = 480;
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        double peak[4] {}, sum[4] {};
        int inSecond = 0;
        int64_t t = 0;
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    // The signal is asked for by running sample number, so it goes on without a
                    // jump from one block to the next.
                    const float x = fill(c, t + i);
                    buffer.setSample(c, i, x);
                    peak[c] = std::max(peak[c], (double) std::abs(x));
                    sum[c] += (double) x * x;
                }
            // Processing overwrites the buffer in place, which is why the input is measured before
            // this call and the output after it.
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    const double y = buffer.getSample(c, i);
                    peak[2 + c] = std::max(peak[2 + c], std::abs(y));
                    sum[2 + c] += y * y;
                }
            t += kBlock;
            if ((inSecond += kBlock) >= 48000)
            {
                Second s;
                for (int k = 0; k < 4; ++k)
                {
                    // The lower limits keep the logarithm away from zero. Silence gives -180 dB
                    // for both values: 20 * log10(1e-9) and 10 * log10(1e-18).
                    s.peak[k] = 20.0 * std::log10(std::max(peak[k], 1e-9));
                    // The mean of the squares is a power, hence 10 and not 20. A sine of amplitude
                    // 0.5 has a mean square of 0.125, which is -9.03 dB, against a peak of -6.02
                    // dB.
                    s.rms[k] = 10.0 * std::log10(std::max(sum[k] / inSecond, 1e-18));
                    peak[k] = sum[k] = 0.0;
                }
                inSecond = 0;
                // Locked only to publish the finished second, so a reader gets all eight numbers
                // from the same one.
                const std::lock_guard<std::mutex> lock(mutex);
                latest = s;
                ++seconds;
            }
            // 480 samples at 48 kHz last 10 ms. Each wake-up time is reckoned from the one before,
            // not from now, so the time spent processing does not add up to a drift.
            next += std::chrono::microseconds(10000);
            std::this_thread::sleep_until(next);
        }
    }

    DorviEQAudioProcessor& processor;
    std::function<float(int, int64_t)> fill;
    // Atomic because the destructor clears it on the test's thread while the audio thread reads
    // it.
    std::atomic<bool> running { true };
    std::mutex mutex;
    Second latest;
    int seconds = 0;
    // Declared last on purpose: members are built in order of declaration, and the thread starts
    // using all the others as soon as it exists.
    std::thread thread;
};

// A meter text ("−6.0", "RMS −9.0", "−INF") as dBFS.
double meterDb(juce::String text)
{
    // The page writes a typographic minus, which the number parser does not take for a sign, so it
    // becomes a plain hyphen. "RMS −9.0" turns into "-9.0".
    text = text.replace(juce::CharPointer_UTF8("\xe2\x88\x92"), "-").replace("RMS", "").trim();
    // -1000 lies far below the -180 dB floor of the measured values, so a meter showing no level
    // can't match one by chance.
    return text.containsIgnoreCase("INF") ? -1000.0 : text.getDoubleValue();
}
} // namespace

TEST(EditorEndToEnd, MetersReadTheKnownPeakAndRmsOfASineAndOfNoise)
{
    REQUIRE_X_SERVER();
    DorviEQAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 480);
    // Has to come before the first MeteredAudio, whose thread calls processBlock as soon as it is
    // constructed.
    processor.prepareToPlay(48000.0, 480);
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(editor.get(), true);
    window->setVisible(true);
    auto& view = *editor->getWebView();
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStartTimeoutMs));
    PageProbe page(view);
    ASSERT_TRUE(page.waitFor("window.__quiren && window.__quiren.meters ? 1 : 0", [](auto& v) { return (int) v == 1; },
                             kStartTimeoutMs));

    // Each side shows the louder channel's held peak and RMS: both channels
    // carry the same level here, the left a sine, the right the same sine
    // or noise of the same distribution.
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    struct Case
    {
        const char* name;
        std::function<float(int, int64_t)> signal;
    };
    // The fixed seed gives the same noise on every run. Values spread evenly between -0.3 and 0.3
    // have an RMS of 0.3 / sqrt(3), about 0.173 or -15.2 dBFS, and a peak close to -10.5 dBFS.
    juce::Random random(29);
    std::vector<float> noise(48000 * 4);
    for (auto& v : noise)
        v = 0.3f * (2.0f * random.nextFloat() - 1.0f);
    // The noise is a loop of four seconds; the right channel reads it 7919 samples ahead, so the
    // two sides differ in content but not in level.
    const Case cases[] = {
        { "sine -6 dBFS at 997 Hz", [&](int, int64_t i) { return (float) (0.5 * std::sin(twoPi * 997.0 * (double) i / 48000.0)); } },
        { "uniform noise, peak 0.3", [&](int c, int64_t i) { return noise[(size_t) ((i + 7919 * c) % (int64_t) noise.size())]; } },
    };
    for (auto& c : cases)
    {
        // Lives for one case only. Its destructor joins the thread before the next case starts
        // another, so the processor is never run by two at once.
        MeteredAudio audio(processor, c.signal);
        std::optional<MeteredAudio::Second> expected;
        juce::String report;
        const bool read = page.waitFor(
            "JSON.stringify(['meterInPeak', 'meterInRms', 'meterOutPeak', 'meterOutRms'].map(id => "
            "document.getElementById(id).textContent))",
            [&](const juce::var& v)
            {
                // Fetched anew on every poll. The meters lag behind the audio and may still show
                // the previous signal, so a mismatch only means another try until the time is up.
                expected = audio.last();
                if (!expected.has_value())
                    return false;
                auto texts = juce::JSON::parse(v.toString());
                if (texts.size() != 4)
                    return false;
                const double want[4] = { std::max(expected->peak[0], expected->peak[1]),
                                         std::max(expected->rms[0], expected->rms[1]),
                                         std::max(expected->peak[2], expected->peak[3]),
                                         std::max(expected->rms[2], expected->rms[3]) };
                report = v.toString() + " against";
                bool ok = true;
                for (int k = 0; k < 4; ++k)
                {
                    report << " " << juce::String(want[k], 2);
                    // The limit of 0.1 dB also covers the rounding of the displayed text. The loop
                    // goes on after a mismatch, so the report lists all four wanted values.
                    ok = ok && std::abs(meterDb(texts[k].toString()) - want[k]) <= 0.1;
                }
                return ok;
            },
            kStartTimeoutMs);
        EXPECT_TRUE(read) << c.name << ": " << report;
        // The tick's spectra travel in the same script as the levels: both
        // arrive.
        EXPECT_TRUE(page.waitFor("Math.min(Math.max(...window.__quiren.scope.sc.anaTarget), "
                                 "Math.max(...window.__quiren.scope.sc.anaInTarget))",
                                 [](auto& v) { return (double) v > -40.0; }))
            << c.name;
    }
    window->clearContentComponent();
}
