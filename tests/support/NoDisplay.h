#pragma once
// Test processes that must not reach an X server.
//
// JUCE connects to :0.0 when DISPLAY is unset, and Xlib ends the whole process
// (exit from its I/O error handler, with other threads still running) when that
// server goes away. Tests that start private X servers number them from 0 up,
// so a process left without DISPLAY would attach to one of theirs and die when
// it exits; on a desktop it would attach to the user's screen. Pointing DISPLAY
// at a number no server holds makes the connection fail at once, the same way
// on every machine, and JUCE carries on without a display.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace testsupport
{
inline std::string unusedDisplay()
{
    for (int n = 700; n < 1000; ++n)
    {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::access(socket.c_str(), F_OK) != 0 && ::access(lock.c_str(), F_OK) != 0)
            return ":" + std::to_string(n);
    }
    return ":999";
}

inline void useNoDisplay()
{
    ::setenv("DISPLAY", unusedDisplay().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
}
} // namespace testsupport
