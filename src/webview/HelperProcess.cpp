#include "webview/HelperProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dorvieq::web
{
namespace
{
// A stuck helper must not grow the host's memory without bound.
constexpr size_t kMaxQueuedControlBytes = 64u * 1024u * 1024u;
// How long a helper may take to leave after its input closed.
constexpr auto kExitGrace = std::chrono::milliseconds(1500);

int moveAbove(int fd, int lowest)
{
    if (fd >= lowest)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    ::close(fd);
    return moved;
}

bool groupExists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }
} // namespace

//==============================================================================
// Owns helpers that are being torn down. A single thread per process serves
// every editor; its destructor (at library unload) waits for the last one, so
// no thread outlives the code it runs.
class HelperReaper
{
public:
    static HelperReaper& instance()
    {
        static HelperReaper reaper;
        return reaper;
    }

    void add(std::shared_ptr<HelperProcess> p)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            pending.push_back(std::move(p));
        }
        signal.notify_one();
    }

private:
    HelperReaper() : thread([this] { run(); }) {}
    ~HelperReaper()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
        }
        signal.notify_one();
        thread.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;)
        {
            signal.wait(g, [this] { return quit || !pending.empty(); });
            if (pending.empty())
                return; // quit with nothing left
            auto p = std::move(pending.front());
            pending.pop_front();
            g.unlock();
            p->reap();
            p.reset();
            g.lock();
        }
    }

    std::mutex lock;
    std::condition_variable signal;
    std::deque<std::shared_ptr<HelperProcess>> pending;
    bool quit = false;
    std::thread thread;
};

//==============================================================================
std::shared_ptr<HelperProcess> HelperProcess::start(const std::string& executable, Callbacks cb, std::string& error)
{
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0)
    {
        error = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(up, O_CLOEXEC) != 0)
    {
        error = std::strerror(errno);
        ::close(down[0]);
        ::close(down[1]);
        return nullptr;
    }
    // Keep every end clear of 0 to 4 so the dup2 steps below cannot clobber one another.
    for (int* fd : { &down[0], &down[1], &up[0], &up[1] })
        *fd = moveAbove(*fd, 10);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, down[0], 3);
    posix_spawn_file_actions_adddup2(&actions, up[1], 4);
    // The host may hold descriptors without close-on-exec; none of them is ours to pass on.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string arg0 = executable, arg1 = "--bridge";
    char* argv[] = { arg0.data(), arg1.data(), nullptr };
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, executable.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(down[0]);
    ::close(up[1]);

    if (rc != 0)
    {
        error = std::strerror(rc);
        ::close(down[1]);
        ::close(up[0]);
        return nullptr;
    }

    std::shared_ptr<HelperProcess> p(new HelperProcess());
    p->pid = child;
    p->toHelper = down[1];
    p->fromHelper = up[0];
    p->callbacks = std::move(cb);
    fcntl(p->toHelper, F_SETFL, fcntl(p->toHelper, F_GETFL) | O_NONBLOCK);
    p->reader = std::thread([raw = p.get()] { raw->readerLoop(); });
    p->writer = std::thread([raw = p.get()] { raw->writerLoop(); });
    return p;
}

HelperProcess::~HelperProcess()
{
    // Normally reap() has run; this covers a process that never reached the reaper.
    stopping = true;
    queueSignal.notify_all();
    if (writer.joinable())
        writer.join();
    if (reader.joinable())
        reader.join();
    if (toHelper >= 0)
        ::close(toHelper);
    if (fromHelper >= 0)
        ::close(fromHelper);
}

void HelperProcess::sendControl(std::string frame)
{
    {
        std::lock_guard<std::mutex> g(queueLock);
        if (controlBytes + frame.size() > kMaxQueuedControlBytes)
            return;
        controlBytes += frame.size();
        control.push_back(std::move(frame));
    }
    queueSignal.notify_one();
}

void HelperProcess::sendStream(const std::string& key, std::string frame, bool wake)
{
    {
        std::lock_guard<std::mutex> g(queueLock);
        auto& slot = streams[key];
        if (!slot.empty())
            dropped.fetch_add(1);
        slot = std::move(frame);
    }
    if (wake)
        queueSignal.notify_one();
}

void HelperProcess::shutdown(std::shared_ptr<HelperProcess> process)
{
    if (process == nullptr)
        return;
    process->stopping = true;
    process->queueSignal.notify_all();
    HelperReaper::instance().add(std::move(process));
}

//==============================================================================
void HelperProcess::readerLoop()
{
    protocol::FrameParser parser;
    char buffer[65536];
    while (!stopping)
    {
        pollfd pfd { fromHelper, POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;

        const auto n = ::read(fromHelper, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;

        parser.feed(buffer, (size_t) n);
        while (auto frame = parser.next())
            if (!stopping && callbacks.onFrame)
                callbacks.onFrame(std::move(*frame));
        if (parser.isPoisoned())
            break;
    }
    if (!stopping && callbacks.onExit)
        callbacks.onExit();
}

bool HelperProcess::writeAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        if (stopping)
            return false;
        const auto n = ::write(toHelper, bytes.data() + done, bytes.size() - done);
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
        {
            pollfd pfd { toHelper, POLLOUT, 0 };
            ::poll(&pfd, 1, 100);
            continue;
        }
        return false; // EPIPE: the helper is gone
    }
    return true;
}

void HelperProcess::writerLoop()
{
    // A helper that died turns writes into SIGPIPE, which would kill the host.
    // Blocked here, the signal stays pending on this thread and write() says EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::deque<std::string> batch;
    std::map<std::string, std::string> latest;

    // One write for what is ready (a tick's few frames), not one each: the
    // helper wakes once, and small frames are copied rather than paying a
    // system call apiece. Large ones go out as they are.
    constexpr size_t kCoalesceBytes = 64 * 1024;
    std::string out;
    auto flush = [&]
    {
        if (!out.empty() && !writerFailed && !writeAll(out))
            writerFailed = true;
        out.clear();
    };
    auto put = [&](const std::string& f)
    {
        if (f.size() >= kCoalesceBytes)
        {
            flush();
            if (!writerFailed && !writeAll(f))
                writerFailed = true;
            return;
        }
        out += f;
        if (out.size() >= kCoalesceBytes)
            flush();
    };

    while (!stopping && !writerFailed)
    {
        {
            std::unique_lock<std::mutex> g(queueLock);
            queueSignal.wait_for(g, std::chrono::milliseconds(100),
                                 [this] { return stopping || !control.empty() || !streams.empty(); });
            batch.swap(control);
            controlBytes = 0;
            // Control first: a stream frame may refer to state a control frame sets up.
            if (batch.empty())
                latest.swap(streams);
        }
        for (auto& f : batch)
            put(f);
        batch.clear();
        for (auto& [key, f] : latest)
            put(f);
        latest.clear();
        flush();
    }
}

void HelperProcess::reap()
{
    stopping = true;
    queueSignal.notify_all();
    if (writer.joinable())
        writer.join();
    ::close(toHelper); // the helper sees end of input and leaves
    toHelper = -1;

    const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        const auto r = ::waitpid(pid, &status, WNOHANG);
        exited = (r == pid) || (r < 0 && errno == ECHILD);
        if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited)
    {
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    // WebKit's own processes share the helper's group; they leave when their
    // connection closes, and anything still there after the grace is killed.
    const auto groupDeadline = std::chrono::steady_clock::now() + kExitGrace;
    while (groupExists(pid) && std::chrono::steady_clock::now() < groupDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (groupExists(pid))
        ::kill(-pid, SIGKILL);

    if (reader.joinable())
        reader.join();
    ::close(fromHelper);
    fromHelper = -1;
}

} // namespace dorvieq::web
