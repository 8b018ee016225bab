// The web view component without a display: a helper that cannot start or
// dies at once leaves a clear message, after exactly one restart.
#include "EditorTestSupport.h"

#include "webview/JsonWriter.h"
#include "webview/WebBrowserComponent.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using dorvieq::test::pumpUntil;
using dorvieq::web::WebBrowserComponent;

// Three helpers that cannot serve a page must all end in the failed state with a readable message.
// Every case then goes on using the same failed view, first painting it and then sending it a
// script, so the checks also cover what an editor would do after the failure.
TEST(WebView, FailuresToStartShowAMessageInsteadOfABlankArea)
{
    struct Case
    {
        const char* name;
        // A null entry means the real helper next to the test executable, so that case depends on
        // the helper having been built into the same directory and on the run having no display.
        const char* helper;
        const char* mentions;
    };
    const Case cases[] = {
        { "missing helper", "/nonexistent/dorvieq-webview", "missing" },
        // Exits at once without a word, twice: the restart is used up.
        { "helper that dies", "/bin/false", "stopped working" },
        // Starts, but no X display: GTK refuses and the helper leaves.
        { "no display", nullptr, "stopped working" },
    };
    for (auto& c : cases)
    {
        auto options = WebBrowserComponent::Options {}.withNativeIntegrationEnabled();
        options = options.withHelperExecutable(
            c.helper != nullptr
                ? juce::File(c.helper)
                : juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("dorvieq-webview"));
        WebBrowserComponent view(options);
        view.goToURL(WebBrowserComponent::getResourceProviderRoot());
        // The state changes while messages are being pumped, so the test has to wait for it here.
        // Giving up ends the test, since the message and the painting mean nothing before the view
        // has failed.
        ASSERT_TRUE(pumpUntil([&] { return view.getState() == WebBrowserComponent::State::failed; }, 20000)) << c.name;
        EXPECT_TRUE(view.getFailureMessage().contains(c.mentions)) << c.name << ": " << view.getFailureMessage();
        EXPECT_FALSE(view.isPageReady());

        // The message is painted, not a blank area.
        view.setSize(400, 200);
        // The last argument clears the image, so it starts fully black. Bright pixels counted
        // below can then only come from what the view painted.
        juce::Image img(juce::Image::RGB, 400, 200, true);
        juce::Graphics g(img);
        view.paintEntireComponent(g, false);
        int bright = 0;
        // Every pixel brighter than one half adds one. The limit of 50 out of 80000 pixels asks
        // for some light text without tying the test to a font or a layout.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 400; ++x)
                bright += img.getPixelAt(x, y).getBrightness() > 0.5f;
        EXPECT_GT(bright, 50) << c.name;

        // Calls on a failed view answer at once instead of hanging.
        bool answered = false;
        // Nothing pumps messages between this call and the check on the flag, so the callback has
        // to run before evaluateJavascript returns. The lambda refers to locals of this loop pass,
        // which is a further reason why a late answer would not do.
        view.evaluateJavascript("1",
                                [&](const auto& r)
                                {
                                    answered = true;
                                    EXPECT_FALSE(r.ok);
                                });
        EXPECT_TRUE(answered);
    }
}

TEST(WebView, BridgeScriptCarriesInitialisationDataAsArrays)
{
    // The same key is given twice on purpose: the second value must join the first in one array,
    // in order, and not replace it. The registered function appears in the data by its name alone.
    auto o = WebBrowserComponent::Options {}
                 .withNativeIntegrationEnabled()
                 .withInitialisationData("pluginVersion", "1.4.0")
                 .withInitialisationData("pluginVersion", "second")
                 .withNativeFunction("f", [](auto&, auto complete) { complete(1); });
    const auto script = WebBrowserComponent::makeBridgeScript(o.getInitialisationData());
    // The script is the resource's function applied to (data, ready event).
    const auto json = script.fromLastOccurrenceOf("})\n(", false, false)
                          .upToLastOccurrenceOf(", \"__dorvieq__pageReady\");", false, false);
    // The cut above leaves the first argument of the closing call, the data object, without the
    // ready event that follows it. Parsing it as JSON checks the structure and leaves the order
    // and spacing of the keys free.
    const auto data = juce::JSON::parse(json);
    ASSERT_TRUE(data.isObject()) << json;
    EXPECT_EQ(*data["pluginVersion"].getArray(), juce::Array<juce::var>({ "1.4.0", "second" }));
    EXPECT_EQ(*data["__juce__platform"].getArray(), juce::Array<juce::var>({ "linux" }));
    EXPECT_EQ(*data["__juce__functions"].getArray(), juce::Array<juce::var>({ "f" }));
    // No control was registered, yet the lists must be there as arrays. A missing key would give a
    // void value, whose getArray is null.
    for (auto* key : { "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        EXPECT_NE(data[key].getArray(), nullptr) << key;
}

TEST(WebView, EventScriptsCarryPayloadsAsDataNeverAsCode)
{
    // A hostile-looking event id and payload must stay string literals.
    const auto hostile = juce::String::fromUTF8("\");alert(1);//</script>\u2028");
    // The var built from this pointer below holds a reference count on the object and frees it, so
    // there is no delete here.
    auto* o = new juce::DynamicObject();
    o->setProperty("text", hostile);
    const auto script = WebBrowserComponent::makeEmitScript("x\");alert(2);//", juce::var(o));
    EXPECT_TRUE(script.startsWith("window.__JUCE__.backend.emitByBackend(\""));
    EXPECT_TRUE(script.endsWith(");0"));
    // Parse the two arguments back as JSON strings.
    const auto args = "[" + script.fromFirstOccurrenceOf("emitByBackend(", false, false).dropLastCharacters(3) + "]";
    const auto parsed = juce::JSON::parse(args);
    ASSERT_EQ(parsed.size(), 2) << args;
    EXPECT_EQ(parsed[0].toString(), "x\");alert(2);//");
    // The payload is JSON text inside a string literal, so it is decoded twice: the outer parse
    // gives back the text, and this one gives the object whose property must equal the original
    // characters.
    EXPECT_EQ(juce::JSON::parse(parsed[1].toString())["text"].toString(), hostile);
}

TEST(WebView, NumberArraysWriteExactlyAsTheirVarArrays)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Besides ordinary numbers the list holds negative zero, a tiny exponent, NaN and both
    // infinities, where a separate number writer would most easily drift from the general one.
    const std::vector<double> values {
        -80.0, 0.0, -0.0, 1e-300, 1.0 / 3.0, 240.0, -12345.678901234567, std::numeric_limits<double>::quiet_NaN(),
        inf,   -inf
    };
    juce::Array<juce::var> asVars;
    for (auto v : values)
        asVars.add(v);
    std::string direct;
    dorvieq::web::json::appendNumbers(direct, values.data(), values.size());
    EXPECT_EQ(direct, dorvieq::web::json::toString(juce::var(asVars)));
    std::string empty;
    // A count of zero must still give a complete empty array, because the result is used as JSON
    // text.
    dorvieq::web::json::appendNumbers(empty, values.data(), 0);
    EXPECT_EQ(empty, "[]");
}

// Numbers with at most two decimals take a short cut; its text must be
// exactly the shortest form, on both sides of every boundary it has.
TEST(WebView, NumbersAreWrittenInTheirShortestForm)
{
    // The list mixes whole numbers, one and two decimals, values just beyond two decimals and
    // values around 100000. The nextafter entries lie one step from 0.01 and -64.15 and need their
    // full digits. The last entry is computed: -6414.7784 rounds to -6415, and dividing by 100
    // gives -64.15.
    const std::vector<double> values { 0.0,
                                       -0.0,
                                       0.01,
                                       -0.01,
                                       0.1,
                                       0.5,
                                       1.0,
                                       -1.0,
                                       0.05,
                                       0.3,
                                       0.07,
                                       -64.15,
                                       -64.1,
                                       -80.0,
                                       12.34,
                                       99.99,
                                       100.0,
                                       48000.0,
                                       44100.0,
                                       96000.0,
                                       99999.99,
                                       -99999.99,
                                       10000.0,
                                       20000.0,
                                       1e5,
                                       1e5 + 0.01,
                                       123456.78,
                                       1e6,
                                       0.001,
                                       0.005,
                                       0.015,
                                       1.0 / 3.0,
                                       2.675,
                                       -12345.678901234567,
                                       64.150000000000006,
                                       1e-300,
                                       5e-324,
                                       std::nextafter(0.01, 1.0),
                                       std::nextafter(-64.15, 0.0),
                                       std::round(-64.147784 * 100.0) / 100.0 };
    for (double v : values)
    {
        std::string written;
        dorvieq::web::json::appendNumbers(written, &v, 1);
        char buffer[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters, so 32 are enough. It adds no terminating zero, hence the
        // string is built up to r.ptr.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        EXPECT_EQ(written, "[" + std::string(buffer, r.ptr) + "]") << v;
    }
}

TEST(WebView, PayloadJsonReadsBackAsTheSameValues)
{
    // The checks below address these entries by position: 0 to 6 are doubles, 7 is NaN, 9 needs
    // more than 32 bits, 10 and 11 are the booleans and 13 is the string with characters that need
    // escaping. A new entry belongs at the end, or the indices must move too.
    juce::Array<juce::var> values { -80.0,       0.0,
                                    -0.1,        1.0 / 3.0,
                                    1e-300,      -12345.678901234567,
                                    48000.0,     std::numeric_limits<double>::quiet_NaN(),
                                    7,           (juce::int64) 1 << 40,
                                    true,        false,
                                    juce::var(), juce::String::fromUTF8("tab\t \"q\" \\ \x01 \u00e9") };
    auto* o = new juce::DynamicObject();
    o->setProperty("values", values);
    o->setProperty("nested", juce::Array<juce::var> { juce::Array<juce::var> {} });
    const auto text = dorvieq::web::json::toString(juce::var(o));
    const auto back = juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
    ASSERT_TRUE(back.isObject()) << text;
    const auto* a = back["values"].getArray();
    ASSERT_NE(a, nullptr);
    // Equal sizes show that NaN and the void entry still take up a place. Were they dropped, the
    // later indices would point at the wrong values.
    ASSERT_EQ(a->size(), values.size());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ((double) (*a)[i], (double) values[i]) << i; // exact, not approximately
    EXPECT_TRUE((*a)[7].isVoid());                            // NaN has no JSON form
    EXPECT_EQ((juce::int64)(*a)[9], (juce::int64) 1 << 40);
    EXPECT_TRUE((bool) (*a)[10]);
    EXPECT_FALSE((bool) (*a)[11]);
    EXPECT_EQ((*a)[13].toString(), values[13].toString());
    EXPECT_EQ(back["nested"].getArray()->size(), 1);
}
