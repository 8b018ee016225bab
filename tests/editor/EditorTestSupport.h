#pragma once
// Shared by the editor tests: a JUCE GUI environment and a message pump.

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp); the plug-in is
// built without modal loops, so tests drive the queue themselves.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace dorvieq::test
{
// Runs the message loop until done() holds or the time is up; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}
} // namespace dorvieq::test
