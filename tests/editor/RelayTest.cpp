// Relays and parameter attachments: values and gestures both ways, over the
// same JSON messages the page sends, against the real parameter tree.
#include "EditorTestSupport.h"

#include "core/PluginProcessor.h"
#include "webview/ParameterAttachments.h"

#include <gtest/gtest.h>

using namespace dorvieq::web;
using dorvieq::test::pumpFor;

namespace
{
// Counts what the host would see of one parameter.
struct HostSide : juce::AudioProcessorParameter::Listener
{
    // Registers with the parameter for the lifetime of this object. The parameter must outlive it,
    // so the tests declare it after the processor and it is destroyed first.
    explicit HostSide(juce::AudioProcessorParameter& p) : param(p) { param.addListener(this); }
    ~HostSide() override { param.removeListener(this); }
    void parameterValueChanged(int, float) override { ++changes; }
    // Begins and ends are counted apart, so a gesture left open shows up as unequal totals. The
    // counts are never reset and run on through a whole test.
    void parameterGestureChanged(int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter& param;
    int changes = 0, begins = 0, ends = 0;
};

// One message on its way to the page: the event id that names the relay, and the payload as parsed
// data.
struct Sent
{
    juce::String id;
    juce::var payload;
};

// A web view with the relays merged in whose helper never starts; it records
// what would go to the page, and page messages are fed to it directly.
struct Bench
{
    // The observer captures this, so a Bench has to stay where it was built and must not be copied
    // or moved.
    explicit Bench(WebBrowserComponent::Options o)
        : view(o.withHelperExecutable(juce::File("/nonexistent/dorvieq-webview")))
    {
        view.setOutgoingEventObserver(
            [this](const juce::String& id, const juce::var& p) {
                sent.push_back({ id, p });
            });
    }
    // Wraps a payload in the envelope the view expects. The id is quoted here, but payloadJson is
    // pasted in as it stands and must already be valid JSON.
    void fromPage(const juce::String& id, const juce::String& payloadJson)
    {
        view.receivePageMessage("{\"eventId\":" + juce::JSON::toString(id) + ",\"payload\":" + payloadJson + "}");
    }
    // Hands over the recorded messages and leaves the list empty, so each check sees only what was
    // sent since the previous call.
    std::vector<Sent> take() { return std::exchange(sent, {}); }

    WebBrowserComponent view;
    std::vector<Sent> sent;
};

// Converts the normalised 0 to 1 value into the parameter's own units; for a choice parameter that
// is the index of the choice.
float plainValue(juce::RangedAudioParameter& p) { return p.convertFrom0to1(p.getValue()); }
} // namespace

TEST(Relays, SliderCarriesValuesAndDragGesturesBothWays)
{
    DorviEQAudioProcessor processor;
    auto& param = *processor.apvts.getParameter("b1_freq");
    WebSliderRelay relay("b1_freq");
    // The attachment holds the parameter and the relay together, so both are declared before it
    // and destroyed after it.
    WebSliderParameterAttachment attachment(param, relay, nullptr);
    Bench bench(WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withOptionsFrom(relay));
    HostSide host(param);

    // The page asks for its initial state and gets properties, then the value.
    bench.fromPage("__juce__sliderb1_freq", R"({"eventType":"requestInitialUpdate"})");
    auto sent = bench.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, "__juce__sliderb1_freq");
    EXPECT_EQ(sent[0].payload["eventType"].toString(), "propertiesChanged");
    EXPECT_DOUBLE_EQ((double) sent[0].payload["start"], param.getNormalisableRange().start);
    EXPECT_DOUBLE_EQ((double) sent[0].payload["end"], param.getNormalisableRange().end);
    EXPECT_EQ(sent[1].payload["eventType"].toString(), "valueChanged");
    // Compared with a tolerance because the value passes through a normalised float and back.
    EXPECT_NEAR((double) sent[1].payload["value"], plainValue(param), 1e-3);

    // A drag from the page is one host gesture around all its values.
    bench.fromPage("__juce__sliderb1_freq", R"({"eventType":"sliderDragStarted"})");
    for (double v : { 500.0, 700.0, 900.0 })
        bench.fromPage("__juce__sliderb1_freq", R"({"eventType":"valueChanged","value":)" + juce::String(v) + "}");
    bench.fromPage("__juce__sliderb1_freq", R"({"eventType":"sliderDragEnded"})");
    EXPECT_NEAR(plainValue(param), 900.0f, 0.5f);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    EXPECT_GE(host.changes, 3);
    // The page's own values are not echoed back to it mid-drag.
    for (auto& s : bench.take())
        EXPECT_NE(s.payload["eventType"].toString(), "valueChanged");

    // A value outside a drag is a complete gesture of its own.
    bench.fromPage("__juce__sliderb1_freq", R"({"eventType":"valueChanged","value":2000})");
    // The totals include the drag above, so two begins and two ends mean exactly one more gesture.
    EXPECT_NEAR(plainValue(param), 2000.0f, 1.0f);
    EXPECT_EQ(host.begins, 2);
    EXPECT_EQ(host.ends, 2);

    // The host moves the parameter: the page hears the new value.
    param.setValueNotifyingHost(param.convertTo0to1(4321.0f));
    pumpFor(20);
    sent = bench.take();
    ASSERT_FALSE(sent.empty());
    // Only the newest message counts here; earlier ones may precede it.
    EXPECT_EQ(sent.back().payload["eventType"].toString(), "valueChanged");
    EXPECT_NEAR((double) sent.back().payload["value"], 4321.0, 0.5);
    EXPECT_NEAR(relay.getValue(), 4321.0f, 0.5f);
}

TEST(Relays, ToggleAndComboChangesAreCompleteGestures)
{
    DorviEQAudioProcessor processor;
    auto& bypass = *processor.apvts.getParameter("bypass");
    auto& chan = *processor.apvts.getParameter("kb24_chan");
    WebToggleButtonRelay toggle("bypass");
    WebComboBoxRelay combo("kb24_chan");
    WebToggleButtonParameterAttachment toggleAttachment(bypass, toggle, nullptr);
    WebComboBoxParameterAttachment comboAttachment(chan, combo, nullptr);
    Bench bench(
        WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withOptionsFrom(toggle).withOptionsFrom(combo));
    HostSide hostBypass(bypass), hostChan(chan);

    bench.fromPage("__juce__togglebypass", R"({"eventType":"valueChanged","value":true})");
    EXPECT_GE(bypass.getValue(), 0.5f);
    EXPECT_EQ(hostBypass.begins, 1);
    EXPECT_EQ(hostBypass.ends, 1);

    // The combo's page value is index / (choices - 1).
    const int numChoices = chan.getNumSteps();
    // With only two choices, the step of two below would wrap round to the current index and the
    // test would pass without any change.
    ASSERT_GT(numChoices, 2);
    // With five choices and index 4 selected, the target is (4 + 2) % 5 = 1, and the page sends 1
    // / 4 = 0.25.
    const int target = (juce::roundToInt(plainValue(chan)) + 2) % numChoices;
    bench.fromPage("__juce__comboBoxkb24_chan",
                   R"({"eventType":"valueChanged","value":)" + juce::String((double) target / (numChoices - 1)) + "}");
    EXPECT_EQ(juce::roundToInt(plainValue(chan)), target);
    EXPECT_EQ(hostChan.begins, 1);
    EXPECT_EQ(hostChan.ends, 1);

    // Host side: moving kb24_chan moves the page's combo state.
    bench.take();
    const int hostTarget = (target + 1) % numChoices;
    chan.setValueNotifyingHost(chan.convertTo0to1((float) hostTarget));
    // The page switched bypass on above, so this is a real change and has to be reported.
    bypass.setValueNotifyingHost(0.0f);
    pumpFor(20);
    // The two relays may report in either order and among other messages, so each is looked for by
    // id and the flags prove that both arrived.
    bool sawCombo = false, sawToggle = false;
    for (auto& s : bench.take())
    {
        if (s.id == "__juce__comboBoxkb24_chan" && s.payload["eventType"].toString() == "valueChanged")
        {
            sawCombo = true;
            EXPECT_NEAR((double) s.payload["value"], (double) hostTarget / (numChoices - 1), 1e-6);
        }
        if (s.id == "__juce__togglebypass" && s.payload["eventType"].toString() == "valueChanged")
        {
            sawToggle = true;
            // A var holding a number would also convert to bool, so the type is checked before the
            // value.
            EXPECT_TRUE(s.payload["value"].isBool());
            EXPECT_FALSE((bool) s.payload["value"]);
        }
    }
    EXPECT_TRUE(sawCombo);
    EXPECT_TRUE(sawToggle);

    // Combo properties list the parameter's choices.
    bench.fromPage("__juce__comboBoxkb24_chan", R"({"eventType":"requestInitialUpdate"})");
    auto sent = bench.take();
    ASSERT_EQ(sent.size(), 2u);
    // getArray gives null for anything but an array; the assertion stops the test before the next
    // line dereferences it.
    ASSERT_NE(sent[0].payload["choices"].getArray(), nullptr);
    EXPECT_EQ(sent[0].payload["choices"].getArray()->size(), numChoices);
}

// Each message is wrong in one respect, and neither parameter may move, nor may anything be sent
// back to the page.
TEST(Relays, MalformedPageMessagesChangeNothing)
{
    DorviEQAudioProcessor processor;
    auto& gain = *processor.apvts.getParameter("b3_gain");
    auto& on = *processor.apvts.getParameter("b3_on");
    WebSliderRelay slider("b3_gain");
    WebToggleButtonRelay toggle("b3_on");
    WebSliderParameterAttachment a1(gain, slider, nullptr);
    WebToggleButtonParameterAttachment a2(on, toggle, nullptr);
    Bench bench(
        WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withOptionsFrom(slider).withOptionsFrom(toggle));
    // Exact comparison is right for these floats, since nothing should write to the parameters at
    // all.
    const float gainBefore = gain.getValue(), onBefore = on.getValue();

    // The cases go from the outside in: text that is no JSON object, a missing or non-string event
    // id, then a value of the wrong type or absent, a missing event type and a payload that is no
    // object. An id differing only in case must match no relay, and a toggle must refuse both 1
    // and "true".
    const char* messages[] = {
        "not json at all",
        "[1,2,3]",
        R"({"payload":{"eventType":"valueChanged","value":12}})",
        R"({"eventId":42,"payload":{"eventType":"valueChanged","value":12}})",
        R"({"eventId":"__juce__sliderb3_gain","payload":{"eventType":"valueChanged","value":"12"}})",
        R"({"eventId":"__juce__sliderb3_gain","payload":{"eventType":"valueChanged"}})",
        R"({"eventId":"__juce__sliderb3_gain","payload":{"value":12}})",
        R"({"eventId":"__juce__sliderb3_gain","payload":"valueChanged"})",
        R"({"eventId":"__juce__sliderB3_gain","payload":{"eventType":"valueChanged","value":12}})",
        R"({"eventId":"__juce__toggleb3_on","payload":{"eventType":"valueChanged","value":1}})",
        R"({"eventId":"__juce__toggleb3_on","payload":{"eventType":"valueChanged","value":"true"}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"nothing","params":[],"resultId":1}})",
    };
    for (auto* m : messages)
    {
        // Passed to the view directly, because fromPage would build a proper envelope around the
        // broken parts. Checking after each message lets a failure name the one that caused it.
        bench.view.receivePageMessage(m);
        EXPECT_EQ(gain.getValue(), gainBefore) << m;
        EXPECT_EQ(on.getValue(), onBefore) << m;
    }
    // This covers the invoke message too: calling a function nobody registered gets no reply.
    EXPECT_TRUE(bench.take().empty());
}
