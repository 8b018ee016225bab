#pragma once
// A private Xvfb for tests and benchmarks.

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorvieq::test
{
// An Xvfb of our own on a display number it picks itself (-displayfd), so
// parallel runs and a developer's own X server never collide.
class PrivateXServer
{
public:
    // Benchmarks keep the 1280 x 1024 screen their figures were taken on; the
    // end-to-end tests ask for room for a large editor window.
    explicit PrivateXServer(std::string screenGeometry = "1280x1024x24") : screen(std::move(screenGeometry)) {}

    bool start()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // fork, not posix_spawn: the child must ask to die with this test
        // process, so a crashed or timed-out test leaves no X server behind.
        // This runs before JUCE starts any thread.
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            ::setpgid(0, 0);
            ::dup2(fds[1], 3);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                     (char*) nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0)
        {
            ::close(fds[0]);
            pid = -1;
            return false;
        }

        std::string number;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd p { fds[0], POLLIN, 0 };
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char c;
            const auto n = ::read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
        {
            stop();
            return false;
        }
        display = ":" + number;
        return true;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 300; ++i)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string screen;
    std::string display;
    pid_t pid = -1;
};

} // namespace dorvieq::test
