// The editor without a page: relay inventory, native functions (defaults,
// deferred work, stale editors), window geometry, resources and feeds.
#include "EditorTestSupport.h"

#include "editor/EditorResources.h"
#include "editor/PluginEditor.h"
#include "signal/AnalyzerTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

using dorvieq::test::pumpFor;
using dorvieq::test::pumpUntil;
using dorvieq::web::WebBrowserComponent;

namespace
{
// Every test gets a fresh processor and an editor that is never shown in a window. Messages from
// the page are faked by handing JSON to the web view, and whatever the editor sends back is
// recorded in sent, so both directions can be checked without a browser.
struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        editor = std::make_unique<DorviEQAudioProcessorEditor>(processor);
        // This must be in place before the first call(): results reach the tests only as outgoing
        // events caught here.
        editor->getWebView()->setOutgoingEventObserver([this](const juce::String& id, const juce::var& p)
                                                       { sent.emplace_back(id, p); });
    }

    // Calls a native function as the page does and returns its result.
    juce::var call(const juce::String& name, const juce::String& paramsJson)
    {
        // Drops older events, so after a call sent holds just what followed it. A test that counts
        // events must not use call() in between.
        sent.clear();
        const int id = nextId++;
        // paramsJson is pasted in as raw JSON and must be a complete array such as [3.9]. The
        // resultId given here comes back as promiseId in the completion event.
        editor->getWebView()->receivePageMessage(R"({"eventId":"__juce__invoke","payload":{"name":")" + name
                                                 + R"(","params":)" + paramsJson + R"(,"resultId":)" + juce::String(id)
                                                 + "}}");
        // The search runs without pumping the message loop, so a native function has to complete
        // before receivePageMessage returns. Work it defers has not happened yet at this point.
        for (auto& [eventId, payload] : sent)
            if (eventId == "__juce__complete" && (int) payload["promiseId"] == id)
                return payload["result"];
        // This failure does not stop the test; the caller goes on with a void value.
        ADD_FAILURE() << name << " gave no result";
        return {};
    }

    // Declared before the editor so that it is destroyed after it: the editor is built on this
    // processor and still writes soloBandIndex when it closes.
    DorviEQAudioProcessor processor;
    std::unique_ptr<DorviEQAudioProcessorEditor> editor;
    std::vector<std::pair<juce::String, juce::var>> sent;
    int nextId = 1;
};
} // namespace

TEST_F(EditorFixture, EveryParameterHasExactlyOneRelayOfItsKindAndAnAttachment)
{
    EXPECT_EQ(editor->getSliderNames().size(), 250u);
    EXPECT_EQ(editor->getToggleNames().size(), 77u);
    EXPECT_EQ(editor->getComboNames().size(), 200u);
    // 250 + 77 + 200 = 527, so no relay exists outside the three lists. Adding a parameter means
    // raising its kind's count and both totals.
    EXPECT_EQ(editor->getNumRelays(), 527u);
    EXPECT_EQ(editor->getNumAttachments(), 527u);

    // Checked in both directions: the set catches a name used twice, even across kinds, and the
    // loop over the processor's parameters catches one that has no relay.
    std::set<juce::String> relayNames;
    for (auto* list : { &editor->getSliderNames(), &editor->getToggleNames(), &editor->getComboNames() })
        for (auto& n : *list)
        {
            EXPECT_TRUE(relayNames.insert(n).second) << "duplicate relay " << n;
            EXPECT_NE(processor.apvts.getParameter(n), nullptr) << "relay without parameter " << n;
        }
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            EXPECT_EQ(relayNames.count(ranged->getParameterID()), 1u)
                << "parameter without relay " << ranged->getParameterID();

    // Kinds follow the parameter types: toggles are bools, combos choices.
    for (auto& n : editor->getToggleNames())
        EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(processor.apvts.getParameter(n)), nullptr) << n;
    for (auto& n : editor->getComboNames())
        EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter(n)), nullptr) << n;

    // The initialisation data carries the relay lists, the functions and the version.
    const auto& data = editor->getBrowserOptions().getInitialisationData();
    EXPECT_EQ(data.getProperty("__juce__sliders").getArray()->size(), 250);
    EXPECT_EQ(data.getProperty("__juce__toggles").getArray()->size(), 77);
    EXPECT_EQ(data.getProperty("__juce__comboBoxes").getArray()->size(), 200);
    // The version is wrapped in an array, hence the element access before the comparison.
    EXPECT_EQ((*data.getProperty("pluginVersion").getArray())[0].toString(), "1.4.0");
    const auto* functions = data.getProperty("__juce__functions").getArray();
    ASSERT_NE(functions, nullptr);
    // Array equality compares element by element, so the order of registration counts as well as
    // the names.
    EXPECT_EQ(*functions, juce::Array<juce::var>({ "returnFocusToHost", "setPultecOpen", "resizeTo", "soloBand",
                                                   "presetDefault", "presetList", "presetLoad", "presetSave",
                                                   "presetRename", "presetDelete", "getHostFs" }));
}

TEST_F(EditorFixture, SoloBandTruncatesAndDefaultsToNoSolo)
{
    struct Case
    {
        const char* params;
        int expected;
    };
    // Valid bands are 0 to 23. -0.5 would truncate to 0, so its -1 shows that the sign is judged
    // before truncation. 1e300 does not fit an int and must be turned down before any conversion.
    // Further arguments are ignored, as in [7, 99].
    const Case cases[] = { { "[3.9]", 3 }, { "[0]", 0 },     { "[23]", 23 }, { "[]", -1 },      { "[7, 99]", 7 },
                           { "[24]", -1 }, { "[-0.5]", -1 }, { "[-2]", -1 }, { "[1e300]", -1 }, { "[-1e300]", -1 } };
    for (auto& c : cases)
    {
        // No case expects 11, so a call that leaves the index alone is noticed.
        processor.soloBandIndex = 11;
        EXPECT_EQ(call("soloBand", c.params).toString(), "ok");
        EXPECT_EQ(processor.soloBandIndex, c.expected) << c.params;
    }
    processor.soloBandIndex = 5;
    editor.reset(); // closing the window ends the solo
    EXPECT_EQ(processor.soloBandIndex, -1);
}

TEST_F(EditorFixture, PresetDefaultResetsEveryParameter)
{
    for (const char* id : { "b1_gain", "output", "tilt", "b7_freq" })
    {
        auto* p = processor.apvts.getParameter(id);
        // Moves the normalised value at least 0.4 away from its default: a default of 0.5 goes to
        // 0.1, one of 0.49 to 0.9. Without that distance the reset could pass by doing nothing.
        p->setValueNotifyingHost(p->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
    }
    // The values are read straight after the call, so the reset may not be deferred to the message
    // loop.
    EXPECT_TRUE((bool) call("presetDefault", "[]"));
    for (auto* p : processor.getParameters())
        EXPECT_NEAR(p->getValue(), p->getDefaultValue(), 1e-6f) << p->getName(64);
}

TEST_F(EditorFixture, GetHostFsReportsTheProcessorRate)
{
    EXPECT_DOUBLE_EQ((double) call("getHostFs", "[]"), processor.getSampleRate());
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    EXPECT_DOUBLE_EQ((double) call("getHostFs", "[]"), 48000.0);
}

TEST_F(EditorFixture, WindowGeometryFollowsPultecAndResizeRequests)
{
    EXPECT_EQ(editor->getWidth(), 1040);
    EXPECT_EQ(editor->getHeight(), 620);

    struct Step
    {
        const char* function;
        const char* params;
        int width, height;
    };
    // The steps build on each other. Widths are limited to 780 to 2080, and the height follows
    // from 620/1040 with the panel closed or 775/1040 with it open: 780 gives 465 closed and 581
    // (from 581.25) open. Missing arguments mean width 1040 and a closed panel.
    const Step steps[] = {
        { "resizeTo", "[500]", 780, 465 },    { "resizeTo", "[5000]", 2080, 1240 },
        { "resizeTo", "[]", 1040, 620 },      { "setPultecOpen", "[true]", 1040, 775 },
        { "resizeTo", "[780]", 780, 581 },    { "resizeTo", "[2080]", 2080, 1550 },
        { "resizeTo", "[1040]", 1040, 775 },  { "setPultecOpen", "[false]", 1040, 620 },
        { "setPultecOpen", "[]", 1040, 620 },
    };
    for (auto& s : steps)
    {
        EXPECT_EQ(call(s.function, s.params).toString(), "ok");
        // The work is deferred to the message loop.
        ASSERT_TRUE(pumpUntil([&] { return editor->getWidth() == s.width && editor->getHeight() == s.height; }, 2000))
            << s.function << s.params << " gave " << editor->getWidth() << "x" << editor->getHeight();
    }

    call("setPultecOpen", "[true]");
    // The constrainer is changed by deferred work too, so the loop has to run before it is read.
    pumpFor(20);
    auto* c = editor->getConstrainer();
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->getFixedAspectRatio(), 1040.0 / 775.0, 1e-12);
    // The height limits move with the panel, 780 * 775 / 1040 = 581 and 2080 * 775 / 1040 = 1550,
    // while the width limits stay.
    EXPECT_EQ(c->getMinimumHeight(), 581);
    EXPECT_EQ(c->getMaximumHeight(), 1550);
    EXPECT_EQ(c->getMinimumWidth(), 780);
    EXPECT_EQ(c->getMaximumWidth(), 2080);
}

TEST_F(EditorFixture, ReturnFocusToHostIsQueued)
{
    EXPECT_EQ(call("returnFocusToHost", "[]").toString(), "queued");
    // Lets the queued work run while the editor still exists.
    pumpFor(20);
}

TEST_F(EditorFixture, NativeFunctionsOfAClosedEditorDoNothing)
{
    auto functions = editor->getBrowserOptions().getNativeFunctions(); // copies, as a late page call would hold
    editor.reset();
    processor.soloBandIndex = -1;

    auto run = [&](const char* name, juce::Array<juce::var> args)
    {
        // A function that never completes leaves this text in place, which the string comparisons
        // below then report.
        juce::var result = "no result";
        functions.at(name)(args, [&](juce::var r) { result = r; });
        return result;
    };
    EXPECT_FALSE((bool) run("presetDefault", {}));
    // The placeholder text also converts to false, so the type is checked to prove that a real
    // answer came.
    EXPECT_TRUE(run("presetDefault", {}).isBool());
    EXPECT_DOUBLE_EQ((double) run("getHostFs", {}), 0.0);
    EXPECT_EQ(run("soloBand", { 4 }).toString(), "ok");
    // Band 4 is a valid index, so an unchanged -1 shows that the call did not touch the processor.
    EXPECT_EQ(processor.soloBandIndex, -1);
    EXPECT_EQ(run("setPultecOpen", { true }).toString(), "ok");
    EXPECT_EQ(run("resizeTo", { 900 }).toString(), "ok");
    EXPECT_EQ(run("returnFocusToHost", {}).toString(), "queued");
    pumpFor(30); // the deferred calls find no editor and do nothing
}

TEST_F(EditorFixture, FeedsSendRateOnChangeAndDynamicsOnlyWhenABandUsesThem)
{
    auto count = [&](const char* id)
    {
        int n = 0;
        for (auto& [eventId, payload] : sent)
            n += eventId == id;
        return n;
    };
    // Switches all 24 bands off, so the later count of zero bandDyn events does not depend on the
    // defaults.
    for (int n = 1; n <= 24; ++n)
        processor.apvts.getParameter("b" + juce::String(n) + "_dynOn")->setValueNotifyingHost(0.0f);
    sent.clear();
    processor.setRateAndBufferSizeDetails(44100.0, 256);
    editor->timerCallback();
    // A second tick at the same rate must not send again. The counts add up from here, as sent is
    // not cleared between the rate changes.
    editor->timerCallback();
    EXPECT_EQ(count("hostFs"), 1);
    // A difference of 0.3 Hz does not count as a new rate.
    processor.setRateAndBufferSizeDetails(44100.3, 256);
    editor->timerCallback();
    EXPECT_EQ(count("hostFs"), 1);
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    editor->timerCallback();
    EXPECT_EQ(count("hostFs"), 2);
    EXPECT_EQ(count("bandDyn"), 0);

    // One active band is enough to send the values of all 24.
    processor.apvts.getParameter("b17_dynOn")->setValueNotifyingHost(1.0f);
    for (int i = 0; i < 24; ++i)
    {
        processor.bandDynGainDb[i] = (float) -i;
        processor.bandDynLevelDb[i] = (float) (-40 - i);
    }
    sent.clear();
    editor->timerCallback();
    ASSERT_EQ(count("bandDyn"), 1);
    for (auto& [eventId, payload] : sent)
        if (eventId == "bandDyn")
        {
            // The 24 gains come first, then the 24 levels: entry 5 is the gain of b6, sent
            // although that band is off, and entry 24 + 16 is the level of b17, -40 - 16 = -56.
            ASSERT_EQ(payload.getArray()->size(), 48);
            EXPECT_DOUBLE_EQ((double) payload[5], -5.0);
            EXPECT_DOUBLE_EQ((double) payload[24 + 16], -56.0);
        }
    // No page is up, so no spectrum is computed or sent, even with the rings
    // full of audio: a sine through the processor's own analyzer tap, more
    // than a ring's worth, drained by the timer.
    dorvieq::AnalyzerTap tap;
    tap.connect(processor.analyzerFifo, processor.analyzerPostBuffer.data(), processor.analyzerPreBuffer.data());
    std::vector<float> sine(512);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0);
    const float* channels[] = { sine.data(), sine.data() };
    sent.clear();
    int fed = 0;
    // 12 blocks of 512 make 6144 samples, more than the 4096 a ring holds.
    for (int block = 0; block < 12; ++block)
    {
        const uint32_t now = processor.analyzerLastReadMs.load();
        // Passing the same time twice gives a gap of 0 ms; from 1000 ms on the tap would stop
        // writing.
        tap.write(channels, channels, 2, (int) sine.size(), now, now);
        // Read before the timer runs, as that empties the FIFO; this is why the sum equals the
        // samples written.
        fed += processor.analyzerFifo.getNumReady();
        editor->timerCallback();
        EXPECT_EQ(processor.analyzerFifo.getNumReady(), 0) << "the timer drains what the tap wrote";
    }
    ASSERT_GE(fed, dorvieq::editor::kAnalyzerSize) << "the rings never filled, so nothing could have been sent";
    EXPECT_EQ(count("analyzer") + count("analyzerPre"), 0);
}

//==============================================================================
TEST(EditorResources, PathsAreMatchedExactly)
{
    auto root = dorvieq::editor::getResource("/");
    auto index = dorvieq::editor::getResource("/index.html");
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(root->mimeType, "text/html");
    EXPECT_EQ(root->data, index->data);
    const auto page = juce::String::fromUTF8(reinterpret_cast<const char*>(root->data.data()), (int) root->data.size());
    EXPECT_TRUE(page.containsIgnoreCase("<html"));
    EXPECT_TRUE(page.contains("juce-frontend.js"));

    for (auto [path, file] : { std::pair { "/juce-frontend.js", "juce-frontend.js" },
                               std::pair { "/check_native_interop.js", "check_native_interop.js" } })
    {
        auto r = dorvieq::editor::getResource(path);
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(r->mimeType, "text/javascript");
        juce::MemoryBlock onDisk;
        // The served scripts must match the files in the source tree byte for byte, so a copy that
        // lags behind an edited file fails here.
        ASSERT_TRUE(juce::File(DORVIEQ_SOURCE_DIR "/ui/").getChildFile(file).loadFileAsData(onDisk));
        EXPECT_EQ(r->data.size(), onDisk.getSize()) << path;
        EXPECT_EQ(std::memcmp(r->data.data(), onDisk.getData(), onDisk.getSize()), 0) << path;
    }

    // Paths are not normalised: case, a missing or trailing slash and a dot-dot step each make a
    // miss.
    for (auto* path : { "/INDEX.HTML", "/Index.html", "/index.htm", "", "index.html", "/juce-frontend.JS",
                        "/../index.html", "/index.html/", "/style.css", "//" })
        EXPECT_FALSE(dorvieq::editor::getResource(path).has_value()) << path;

    // Each request gets its own copy; the page is decoded once per process.
    root->data[0] = std::byte { 0 };
    EXPECT_NE(dorvieq::editor::getResource("/")->data[0], std::byte { 0 });
    // The counter covers the whole process, and it stays at one although the page was requested
    // three times in this test alone.
    EXPECT_EQ(dorvieq::editor::pageDecodeCount(), 1);
}
