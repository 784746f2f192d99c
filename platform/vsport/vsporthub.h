#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korv
{

class TVSPortChannel;

// The one watcher of all virtual ports of the process: one inotify instance
// (IN_OPEN on every slave node) and one thread that polls it together with
// the masters of the slaves that are open. An idle port costs no wake-up;
// a closed slave's master (POLLHUP forever) is never polled.
//
// On open: the channel is marked open and armed, its readiness is marked and
// its listener hears openChanged(true). While open its master is polled for
// status packets and, while armed and rxChar is wanted, for data (then
// disarmed and rxChar reported). Workers see data through the channel's own
// readiness set, not through this thread. POLLHUP on the master means the
// last application closed the slave; a close and a new open that both fall
// between two looks of this thread are one long open, unless a worker saw the
// hang-up meanwhile (then both are reported at the open).
class TVSPortHub
{
public:
    static TVSPortHub& instance();

    // Starts watching. False when the slave cannot be watched.
    bool add(const std::shared_ptr<TVSPortChannel>& channel);
    // Stops watching; on return the watcher thread no longer touches the
    // channel or its fds. Never call from the watcher thread.
    void remove(TVSPortChannel* channel);
    // Asks to be told about the next data; cheap when already armed.
    void arm(TVSPortChannel& channel);
    // Makes the watcher rebuild its poll set (after a change of rxWanted).
    void wake();

    TVSPortHub(const TVSPortHub&) = delete;
    TVSPortHub& operator=(const TVSPortHub&) = delete;

private:
    TVSPortHub();
    ~TVSPortHub();
    void run();
    void readInotify();
    void handleMaster(TVSPortChannel& channel, short revents);
    void opened(TVSPortChannel& channel);
    // An open of a slave whose last close only a worker saw.
    void reopened(TVSPortChannel& channel);

    std::mutex m_mutex;
    std::condition_variable m_cycleCv;
    uint64_t m_cycle = 0; // counts rebuilt poll sets
    bool m_stop = false;
    std::unordered_map<int, std::shared_ptr<TVSPortChannel>> m_byWatch;
    std::unordered_map<TVSPortChannel*, int> m_watchOf;
    int m_inotify = -1;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace korv
