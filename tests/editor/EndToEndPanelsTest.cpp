// The page's panels in the real editor (private Xvfb from the end-to-end
// environment, the helper, WebKit): a knob dragged and a value typed with
// the X server's own pointer and keys change the processor's parameters, the
// host gets its keys back afterwards, and pictures of the light and dark
// editor are kept under the build folder.
#include "EditorTestSupport.h"

#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if DORVIEQ_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif
#undef KeyPress
#undef KeyRelease

#include <cstdlib>
#include <optional>

using dorvieq::test::pumpFor;
using dorvieq::test::pumpUntil;

#if DORVIEQ_HAVE_XTEST
namespace
{
constexpr int kStartTimeoutMs = 60000;
constexpr int kStepTimeoutMs = 15000;

struct Probe
{
    dorvieq::web::WebBrowserComponent& view;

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
            return std::nullopt;
        return result.result;
    }

    bool waitFor(const juce::String& script, int timeoutMs = kStepTimeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (auto v = eval(script, timeoutMs); v.has_value() && (bool) *v)
                return true;
            pumpFor(30);
        }
        return false;
    }

    // Screen position of an element's centre (the page's CSS pixels are the
    // X server's pixels at scale 1).
    std::optional<juce::Point<int>> centreOf(const juce::String& selector)
    {
        auto v = eval("(() => { const r = document.querySelector('" + selector
                      + "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        if (!v.has_value() || !v->isArray() || v->size() != 2)
            return std::nullopt;
        const auto origin = view.getScreenPosition();
        return juce::Point<int>(origin.x + juce::roundToInt((double) (*v)[0]),
                                origin.y + juce::roundToInt((double) (*v)[1]));
    }
};

struct EditorWindow : juce::DocumentWindow
{
    EditorWindow() : juce::DocumentWindow("Quiren EQ", juce::Colours::black, 0, true) {}
    void closeButtonPressed() override {}
};

struct KeyCounter : juce::KeyListener
{
    bool keyPressed(const juce::KeyPress&, juce::Component*) override
    {
        ++presses;
        return true;
    }
    int presses = 0;
};

bool focusInside(Display* d, Window ancestor)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    for (Window w = focus; w != 0 && w != PointerRoot;)
    {
        if (w == ancestor)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

juce::File artefactDir()
{
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("test-artefacts");
    dir.createDirectory();
    return dir;
}

// The editor's area of the X screen as a PNG (WebKit's window included).
bool screenshot(Display* d, juce::Rectangle<int> area, const juce::File& file)
{
    XImage* xi = XGetImage(d, DefaultRootWindow(d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                           (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (xi == nullptr)
        return false;
    juce::Image img(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        juce::Image::BitmapData bd(img, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto px = XGetPixel(xi, x, y);
                bd.setPixelColour(x, y,
                                  juce::Colour((juce::uint8)((px >> 16) & 0xff), (juce::uint8)((px >> 8) & 0xff),
                                               (juce::uint8)(px & 0xff)));
            }
    }
    XDestroyImage(xi);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(img, out);
}

void setParam(DorviEQAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter(id);
    ASSERT_NE(param, nullptr) << id;
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// A mix engineer's setting: a low shelf, two cuts and a presence boost, a
// high cut, and some saturation.
void realisticSetting(DorviEQAudioProcessor& p)
{
    const struct
    {
        int n;
        float type, freq, gain, q;
    } bands[] = {
        { 1, 2, 28, 0, 0.71f },                                                            // LOW CUT
        { 2, 1, 95, 3.5f, 0.7f },                                                          // LOW SHELF
        { 3, 0, 320, -2.8f, 1.4f }, { 4, 0, 2600, 2.2f, 1.1f }, { 5, 4, 16500, 0, 0.71f }, // HIGH CUT
    };
    for (const auto& b : bands)
    {
        const auto pre = "b" + juce::String(b.n) + "_";
        setParam(p, pre + "type", b.type);
        setParam(p, pre + "freq", b.freq);
        setParam(p, pre + "gain", b.gain);
        setParam(p, pre + "q", b.q);
        setParam(p, pre + "on", 1.0f);
    }
    setParam(p, "satMix", 40);
    setParam(p, "output", -1.5f);
}
} // namespace

TEST(EditorEndToEnd, PanelsDriveTheProcessorAndHandTheKeysBack)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != 0) << "no X server";
    DorviEQAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    realisticSetting(processor);
    auto editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
    auto window = std::make_unique<EditorWindow>();
    window->setContentNonOwned(editor.get(), true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    KeyCounter keys;
    window->addKeyListener(&keys);
    window->setWantsKeyboardFocus(true);

    auto& view = *editor->getWebView();
    ASSERT_TRUE(pumpUntil([&] { return view.isPageReady(); }, kStartTimeoutMs)) << "the page did not come up";
    Probe page { view };
    ASSERT_TRUE(page.waitFor("document.body.dataset.ready === '1' && !!document.getElementById('outKnob')"
                             " && document.fonts.status === 'loaded'"));
    // The setting arrived: band 3 is the selected one and shows its gain.
    ASSERT_TRUE(
        page.waitFor("document.querySelector('#selVals .vf[data-key=gain] .vf-txt').textContent === '\\u22122.8'"));

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    window->toFront(true);
    window->grabKeyboardFocus();
    pumpFor(200);

    EXPECT_TRUE(screenshot(d, editor->getScreenBounds(), artefactDir().getChildFile("editor-panels-light.png")));

    auto moveTo = [&](juce::Point<int> p)
    {
        XTestFakeMotionEvent(d, -1, p.x, p.y, 0);
        XSync(d, False);
        pumpFor(15);
    };
    auto button = [&](bool down)
    {
        XTestFakeButtonEvent(d, 1, down ? True : False, 0);
        XSync(d, False);
        pumpFor(15);
    };

    // A knob drag: OUT, 40 px up from -1.5 dB along the output curve.
    auto* output = processor.apvts.getParameter("output");
    auto knobAt = page.centreOf("#outKnob .kn-dial");
    ASSERT_TRUE(knobAt.has_value());
    const double outBefore = output->convertFrom0to1(output->getValue());
    moveTo(*knobAt);
    button(true);
    for (int i = 1; i <= 8; ++i)
        moveTo(knobAt->translated(0, -5 * i));
    button(false);
    // -1.5 dB sits at n = 0.479; 40 px of 150 add 0.267: (0.746 - 0.5) * 72 = 17.7 dB.
    EXPECT_TRUE(
        pumpUntil([&] { return std::abs(output->convertFrom0to1(output->getValue()) - 17.7) < 0.6; }, kStepTimeoutMs))
        << "output went from " << outBefore << " to " << output->convertFrom0to1(output->getValue());

    // A typed value: double-click band 3's FREQ, type 1.2k, Enter.
    auto* freq = processor.apvts.getParameter("b3_freq");
    auto fieldAt = page.centreOf("#selVals .vf[data-key=freq]");
    ASSERT_TRUE(fieldAt.has_value());
    moveTo(*fieldAt);
    // GTK makes a double-click of two presses only when the X server stamps
    // them close enough together; on a loaded machine it may not, which is
    // no fault of the page, so the double-click is tried again.
    const juce::String typing = "document.activeElement && document.activeElement.className === 'vf-input'";
    bool input = false;
    for (int attempt = 0; attempt < 4 && !input; ++attempt)
    {
        button(true);
        button(false);
        button(true);
        button(false);
        input = page.waitFor(typing, 4000);
    }
    ASSERT_TRUE(input) << "no text input after the double-click";
    // The keys go where X sends them: wait until the page's window has the
    // X focus again (the first click of the pair handed it to the host).
    ASSERT_TRUE(pumpUntil([&] { return focusInside(d, (Window) view.getClientWindowId()); }, kStepTimeoutMs))
        << "the page never got the keyboard for its text input";
    ASSERT_TRUE(page.waitFor("document.hasFocus() && " + typing));
    auto tap = [&](const char* keysym)
    {
        const auto code = XKeysymToKeycode(d, XStringToKeysym(keysym));
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XSync(d, False);
        pumpFor(10);
    };
    // The input starts with its text selected: typing replaces it.
    for (auto* k : { "1", "period", "2", "k", "Return" })
        tap(k);
    EXPECT_TRUE(
        pumpUntil([&] { return std::abs(freq->convertFrom0to1(freq->getValue()) - 1200.0) < 1.0; }, kStepTimeoutMs))
        << "b3_freq is " << freq->convertFrom0to1(freq->getValue());
    EXPECT_TRUE(page.waitFor("!document.querySelector('#selVals input')"));

    // The host has its keys again.
    EXPECT_TRUE(pumpUntil([&] { return !focusInside(d, (Window) view.getClientWindowId()); }, kStepTimeoutMs))
        << "the page kept the keyboard";
    keys.presses = 0;
    tap("a");
    EXPECT_TRUE(pumpUntil([&] { return keys.presses > 0; }, kStepTimeoutMs)) << "keys did not reach the host";

    // The fourth phase mode from the host: the dark look, once its fade is over.
    setParam(processor, "phaseMode", 3);
    EXPECT_TRUE(page.waitFor("document.body.classList.contains('quiren') && document.getAnimations().length === 0"));
    pumpFor(100);
    EXPECT_TRUE(screenshot(d, editor->getScreenBounds(), artefactDir().getChildFile("editor-panels-dark.png")));

    // A large window, dark and then light: a larger instrument, nothing cut off.
    editor->setSize(1592, (int) std::round(1592.0 * 620.0 / 1040.0));
    EXPECT_TRUE(page.waitFor("window.innerWidth === 1592 && document.getElementById('scope').width >= 1500"));
    pumpFor(300);
    EXPECT_TRUE(screenshot(d, editor->getScreenBounds(), artefactDir().getChildFile("editor-panels-dark-large.png")));
    setParam(processor, "phaseMode", 0);
    EXPECT_TRUE(page.waitFor("!document.body.classList.contains('quiren') && document.getAnimations().length === 0"));
    pumpFor(100);
    EXPECT_TRUE(screenshot(d, editor->getScreenBounds(), artefactDir().getChildFile("editor-panels-light-large.png")));

    XCloseDisplay(d);
    window->removeKeyListener(&keys);
    window->clearContentComponent();
}
#endif
