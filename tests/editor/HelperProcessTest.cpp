// The pipe to the helper, against a stand-in helper that never reads: a slow
// page loses stream frames instead of queueing them, and teardown returns at
// once and still ends the process.
#include "webview/HelperProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

using dorvieq::web::HelperProcess;
namespace proto = dorvieq::web::protocol;

namespace
{
bool gone(pid_t pid)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf(")", false, false).trim().startsWith("Z");
}
} // namespace

TEST(HelperProcess, StuckPageDropsStreamFramesAndTeardownNeverBlocks)
{
    // Ignores its input and its end: only a kill ends it.
    juce::TemporaryFile script(".sh");
    ASSERT_TRUE(
        script.getFile().replaceWithText("#!/bin/sh\ntrap '' TERM HUP PIPE\nexec sleep 60\n", false, false, "\n"));
    ASSERT_TRUE(script.getFile().setExecutePermission(true));

    std::atomic<int> exits { 0 };
    std::string error;
    auto p = HelperProcess::start(script.getFile().getFullPathName().toStdString(),
                                  { [](proto::Frame&&) {}, [&] { exits++; } }, error);
    ASSERT_NE(p, nullptr) << error;
    const pid_t pid = p->processId();

    const std::string big(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i)
        p->sendStream("analyzer", proto::Writer(proto::FrameType::evaluate).u32(0).str(big).finish());
    p->sendControl(proto::Writer(proto::FrameType::evaluate).u32(0).str("0").finish());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A pipe holds about one such frame; the rest were replaced, not queued.
    EXPECT_GE(p->droppedStreamFrames(), 150u);

    const auto before = std::chrono::steady_clock::now();
    HelperProcess::shutdown(std::move(p));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(500)); // the grace period is the reaper's, not the caller's

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(exits.load(), 0); // a deliberate shutdown is not reported as a crash
}

// The writer packs what is ready into as few writes as it can; a stand-in
// helper that echoes its input shows every control frame arriving whole and
// in order (large ones among small ones), and the newest stream frame last.
TEST(HelperProcess, FramesArriveWholeAndInOrderThroughAnEchoingHelper)
{
    juce::TemporaryFile script(".sh");
    ASSERT_TRUE(script.getFile().replaceWithText("#!/bin/sh\nexec cat <&3 >&4\n", false, false, "\n"));
    ASSERT_TRUE(script.getFile().setExecutePermission(true));

    std::mutex lock;
    std::vector<std::string> received;
    std::string error;
    auto p = HelperProcess::start(script.getFile().getFullPathName().toStdString(),
                                  { [&](proto::Frame&& f)
                                    {
                                        std::lock_guard<std::mutex> g(lock);
                                        received.push_back(std::move(f.body));
                                    },
                                    [] {} },
                                  error);
    ASSERT_NE(p, nullptr) << error;

    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i)
    {
        // Mostly small frames, now and then one larger than a write packs.
        const size_t size = i % 50 == 7 ? 200 * 1024 + (size_t) i : 10 + (size_t) (i * 37) % 3000;
        std::string text(size, (char) ('a' + i % 26));
        text += std::to_string(i);
        sent.push_back(proto::Writer(proto::FrameType::evaluate).u32((uint32_t) i).str(text).finish().substr(5));
        p->sendControl(proto::Writer(proto::FrameType::evaluate).u32((uint32_t) i).str(text).finish());
        if (i % 10 == 0)
            p->sendStream("levels",
                          proto::Writer(proto::FrameType::evaluate).u32(100000u + (uint32_t) i).str("s").finish());
    }
    p->sendStream("levels", proto::Writer(proto::FrameType::evaluate).u32(999999u).str("last").finish());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto lastIsFinal = [&]
    {
        std::lock_guard<std::mutex> g(lock);
        return !received.empty() && received.back().find("last") != std::string::npos;
    };
    while (!lastIsFinal() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HelperProcess::shutdown(std::move(p));

    std::lock_guard<std::mutex> g(lock);
    ASSERT_TRUE(!received.empty() && received.back().find("last") != std::string::npos);
    std::vector<std::string> control;
    for (auto& body : received)
        if (proto::Reader(body).u32() < 100000u)
            control.push_back(body);
    ASSERT_EQ(control.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(control[i], sent[i]) << "frame " << i;
}

TEST(HelperProcess, AHelperThatLeavesIsReportedOnce)
{
    std::atomic<int> exits { 0 }, frames { 0 };
    std::string error;
    auto p = HelperProcess::start("/bin/true", { [&](proto::Frame&&) { frames++; }, [&] { exits++; } }, error);
    ASSERT_NE(p, nullptr) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (exits.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(frames.load(), 0);
    // Writing to a helper that has gone must not raise SIGPIPE in the host.
    p->sendControl(proto::Writer(proto::FrameType::evaluate).u32(0).str("0").finish());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    HelperProcess::shutdown(std::move(p));
    EXPECT_EQ(exits.load(), 1);
}

TEST(HelperProcess, MissingExecutableIsAnErrorNotACrash)
{
    std::string error;
    auto p = HelperProcess::start("/nonexistent/dorvieq-webview", {}, error);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(error.empty());
}
