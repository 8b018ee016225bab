#pragma once
// One running web view helper (dorvieq-webview) and the two pipes to it.
//
// The helper is started with posix_spawn from the message thread: a clean
// signal mask and default dispositions, its own process group, and no
// descriptor of the host except the two pipe ends. A reader thread splits the
// helper's output into frames; a writer thread drains a queue of control
// frames and one latest-value slot per event stream, so a page that cannot
// keep up loses stream frames instead of piling them up. Teardown never blocks
// the caller: a process-wide reaper closes the pipes, waits a bounded time
// for the helper to leave, then kills its process group.

#include "webview/BridgeProtocol.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace dorvieq::web
{
class HelperProcess
{
public:
    // Both run on the reader thread. onExit is called once, when the helper's
    // output ends (it exited or broke the protocol), unless shutdown() came first.
    struct Callbacks
    {
        std::function<void(protocol::Frame&&)> onFrame;
        std::function<void()> onExit;
    };

    // Starts the helper; returns nothing and sets error when it cannot be spawned.
    static std::shared_ptr<HelperProcess> start(const std::string& executable, Callbacks callbacks, std::string& error);

    ~HelperProcess();

    // Frames that must arrive, in order (relay values, results, resources).
    void sendControl(std::string frame);
    // Frames of a stream where only the newest matters (analyzer spectra):
    // a frame still waiting under the same key is replaced.
    // With wake false the frame waits for the next wakeWriter() (or any other
    // send), so a batch of frames costs the writer one wake-up.
    void sendStream(const std::string& key, std::string frame, bool wake = true);
    void wakeWriter() { queueSignal.notify_one(); }

    // Stops all callbacks and hands the process to the reaper. Returns at once.
    static void shutdown(std::shared_ptr<HelperProcess> process);

    pid_t processId() const noexcept { return pid; }
    // Stream frames replaced before they were written (a measure of a slow page).
    uint64_t droppedStreamFrames() const noexcept { return dropped.load(); }

private:
    HelperProcess() = default;
    void readerLoop();
    void writerLoop();
    bool writeAll(const std::string& bytes);
    void reap(); // on the reaper thread

    friend class HelperReaper;

    pid_t pid = -1;
    int toHelper = -1, fromHelper = -1;
    Callbacks callbacks;

    std::thread reader, writer;
    std::atomic<bool> stopping { false };
    std::atomic<bool> writerFailed { false };
    std::atomic<uint64_t> dropped { 0 };

    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<std::string> control;
    size_t controlBytes = 0;
    std::map<std::string, std::string> streams;
};

} // namespace dorvieq::web
