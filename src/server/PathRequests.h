#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "server/BrickNavigation.h"

namespace qvl::bricks {
class BrickHolder;
}

namespace qvl::server {

// Turns scripts' requests for bot paths into results, either at once on the caller's thread or,
// while the scripts keep the bricks locked, on a pool of worker threads, each with its own
// navigation. Each request gets an id by which its result is taken or the request cancelled.
//
// The workers read the brick store and the terrain without a lock: they only get requests while
// `startThreaded` is in force, which the scripts switch on only together with the store's lock,
// and `stopThreaded` has every running search end before the lock is lifted. Unlocking waits
// for no queued work: the searches under way are broken off and queued again, and whatever is
// queued then is solved on the caller's thread when its result is asked for (or by the workers
// at the next lock).
class PathRequests {
public:
    struct Request {
        BrickNavigation::Agent agent;
        BrickNavigation::Options options;
        glm::vec3 from{0.0f}; // the bot's feet, world units
        glm::vec3 to{0.0f};   // the place to reach
    };
    struct Result {
        bool found = false;                         // a path (possibly empty or partial) was found
        std::vector<BrickNavigation::Point> points; // the waypoints after the start
        bool complete = false;                      // the waypoints reach the goal
        BrickNavigation::Agent agent;               // to report the waypoints with
    };

    // No thread is made yet; `threadCount` workers are made at the first startThreaded.
    PathRequests(bricks::BrickHolder const* holder, BrickNavigation* navigation, uint32_t threadCount);
    // Ends and joins the workers (each after the request it is solving); queued requests and
    // unclaimed results are dropped.
    ~PathRequests();
    PathRequests(PathRequests const&) = delete;
    PathRequests& operator=(PathRequests const&) = delete;

    // Solves on the calling thread with that thread's own navigation; never fails loudly.
    static Result solve(BrickNavigation& navigation, Request const& request);

    // Requests waiting, running or finished and not yet taken are held up to this many: a
    // script that asks without end, or never takes its results, costs no more memory than that.
    static constexpr size_t mostHeld = 65536;

    // The workers a threaded server makes for the setting's number: 1 to 64 as asked, or for 0
    // (or less) half the machine's hardware threads, at least one.
    static uint32_t workersFor(int wanted, unsigned hardwareThreads);

    // The new id (1 to 4294967295, then 1 again). Threaded: queued; otherwise solved now, ended
    // early as one that found nothing when `interrupted` says so (a script's time budget). With
    // `mostHeld` requests held already the request is not worked on (its id answers as one
    // never given) and `refused` is set.
    uint32_t request(Request const& request, bool* refused = nullptr, std::function<bool()> interrupted = {});
    // True when the request is finished (its result moved out and forgotten), or when the id is
    // unknown, taken or cancelled (the no-answer result); false while it waits or runs. A request
    // still queued when not threaded is solved now, under `interrupted` as in `request`.
    bool take(uint32_t id, Result& result, std::function<bool()> const& interrupted = {});
    // Forgets the request whatever its state; a running one's result is dropped later.
    void cancel(uint32_t id);
    // New requests go to the workers, made the first time. Nothing without threads.
    void startThreaded();
    // New requests are solved on the caller's thread again. The running searches are broken off
    // (their requests queued again at the front) and waited for, which takes moments; queued
    // requests wait for their take. The workers keep their column caches: scripts that lock
    // the bricks for every batch of requests would otherwise have every worker build the same
    // columns again each time.
    void stopThreaded();
    // The store's change hook: the caller's navigation drops the brick's columns, and the
    // workers' caches are emptied at the next startThreaded (bricks change only while the
    // workers are idle).
    void forget(bricks::Brick const* brick);

    uint32_t getThreadCount() const { return threadCount; }
    bool isThreaded();
    // How many worker threads exist (made once).
    size_t workerCount();
    // Test seam: how many workers wait for work.
    size_t sleepingWorkers();
    // Test seam: the columns the workers' caches hold.
    size_t workerColumns();
    // Test seam: sets the id given last.
    void setLastId(uint32_t id);
    // Test seam: called on a worker with the request's id right before it solves it (outside
    // the mutex). Set before the first startThreaded.
    std::function<void(uint32_t)> solvingHook;

private:
    struct Job {
        uint64_t serial; // tells the job from a cancelled one of the same id left in `queue`
        Request request;
    };
    struct Place {
        uint32_t id;
        uint64_t serial;
    };
    void work(size_t index);
    // Takes the mutex for the scripts' thread: a worker holds it for a few hundred nanoseconds
    // at a time, which a short spin waits out without the thread going to sleep in the kernel
    // and waiting to be woken again.
    std::unique_lock<std::mutex> lockQuickly();
    bool isRunning(uint32_t id) const;
    // Moves the one answer of `made` into the results (under the mutex): the map's node was
    // made outside it.
    void keep(std::unordered_map<uint32_t, Result>& made);

    bricks::BrickHolder const* holder;
    BrickNavigation* navigation;
    uint32_t threadCount;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<BrickNavigation>> navigations;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable idle;
    // The waiting requests by id, so that finding, taking or cancelling one costs no scan, and
    // their order; `queue` keeps the places of cancelled and taken ones until a worker passes
    // them or they outnumber the live ones.
    std::unordered_map<uint32_t, Job> queued;
    std::deque<Place> queue;
    uint64_t lastSerial = 0;
    // Whether a place of the queue is still wanted (under the mutex).
    bool isLive(Place const& place) const;
    // Drops the dead jobs once they outnumber the live ones (under the mutex).
    void compactQueue();
    // Set while the running searches are to be broken off: by stopThreaded and the destructor.
    std::atomic<bool> breakOff{false};
    std::vector<uint32_t> running; // at most one id per worker
    std::unordered_set<uint32_t> cancelled;
    std::unordered_map<uint32_t, Result> results;
    // Workers waiting for work, and how many of them were woken and have not yet woken up. The
    // scripts' thread wakes a worker only when none is on its way: a worker that wakes and finds
    // more queued wakes the next one itself, so a burst of requests costs the scripts' thread
    // one wake-up call rather than one per worker, and the workers' grabs of the mutex come one
    // after the other instead of all at once.
    uint32_t sleeping = 0;
    uint32_t wakesPending = 0;
    bool threaded = false;
    bool stopping = false;
    // A brick changed since the workers last searched: their caches are stale.
    std::atomic<bool> workersStale{false};
    uint32_t lastId = 0;
};

} // namespace qvl::server
