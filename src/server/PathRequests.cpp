#include "server/PathRequests.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qvl::server {

namespace {

// Tells the core that this thread spins on a lock.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

PathRequests::PathRequests(bricks::BrickHolder const* holder, BrickNavigation* navigation, uint32_t threadCount)
    : holder(holder), navigation(navigation), threadCount(threadCount) {}

PathRequests::~PathRequests() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    // A worker in the middle of a long search or straightening ends it now, not the server's stop.
    breakOff = true;
    workAvailable.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

PathRequests::Result PathRequests::solve(BrickNavigation& navigation, Request const& request) {
    Result result;
    result.agent = request.agent;
    BrickNavigation::Point start, goal;
    if (!navigation.findStanding(request.agent, request.from.x, request.from.y, request.from.z, start) ||
        !navigation.findStanding(request.agent, request.to.x, request.to.y, request.to.z, goal))
        return result;
    result.complete = true;
    if (start.samePlace(goal)) {
        result.found = true;
        return result;
    }
    result.points = navigation.findPath(request.agent, start, goal, request.options, &result.complete);
    result.found = !result.points.empty();
    return result;
}

uint32_t PathRequests::workersFor(int wanted, unsigned hardwareThreads) {
    if (wanted >= 1)
        return static_cast<uint32_t>(std::min(wanted, 64));
    return std::max(1u, hardwareThreads / 2);
}

std::unique_lock<std::mutex> PathRequests::lockQuickly() {
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    // A pause lasts some tens of nanoseconds: a few microseconds in all. Longer means that a
    // worker lost its core while holding the mutex, which sleeping waits out better.
    for (int tries = 0; tries < 32; tries++) {
        if (lock.try_lock())
            return lock;
        spinPause();
    }
    lock.lock();
    return lock;
}

void PathRequests::keep(std::unordered_map<uint32_t, Result>& made) {
    auto kept = results.insert(made.extract(made.begin()));
    // An answer still held under the same id from a round of ids ago is replaced.
    if (!kept.inserted)
        kept.position->second = std::move(kept.node.mapped());
}

bool PathRequests::isRunning(uint32_t id) const {
    return std::find(running.begin(), running.end(), id) != running.end();
}

bool PathRequests::isLive(Place const& place) const {
    auto found = queued.find(place.id);
    return found != queued.end() && found->second.serial == place.serial;
}

void PathRequests::compactQueue() {
    if (queue.size() < 1024 || queue.size() < 2 * queued.size())
        return;
    std::erase_if(queue, [this](Place const& place) { return !isLive(place); });
}

uint32_t PathRequests::request(Request const& given, bool* refused, std::function<bool()> interrupted) {
    std::unique_lock<std::mutex> lock = lockQuickly();
    uint32_t id = lastId == 4294967295u ? 1 : lastId + 1;
    lastId = id;
    bool full = queued.size() + running.size() + results.size() >= mostHeld;
    if (refused)
        *refused = full;
    if (full) {
        // An id given earlier that is still held under this number would answer for it.
        auto stale = results.find(id);
        if (stale == results.end())
            return id;
        auto node = results.extract(stale);
        lock.unlock(); // the old answer is freed outside the mutex
        return id;
    }
    if (threaded) {
        lastSerial++;
        queued.insert_or_assign(id, Job{lastSerial, given});
        queue.push_back(Place{id, lastSerial});
        bool wake = sleeping > 0 && wakesPending == 0;
        if (wake)
            wakesPending++;
        lock.unlock();
        if (wake)
            workAvailable.notify_one();
        return id;
    }
    lock.unlock();
    // The answer's place in the map is made outside the mutex and moved in.
    Request now = given;
    now.options.interrupted = std::move(interrupted);
    std::unordered_map<uint32_t, Result> made;
    made.emplace(id, solve(*navigation, now));
    lock = lockQuickly();
    keep(made);
    return id;
}

bool PathRequests::take(uint32_t id, Result& result, std::function<bool()> const& interrupted) {
    std::unique_lock<std::mutex> lock = lockQuickly();
    auto found = results.find(id);
    if (found != results.end()) {
        auto node = results.extract(found);
        lock.unlock();
        result = std::move(node.mapped());
        return true;
    }
    if (isRunning(id) && !cancelled.count(id))
        return false;
    auto waiting = queued.find(id);
    if (waiting != queued.end() && threaded)
        return false;
    if (waiting == queued.end()) {
        lock.unlock();
        result = Result{};
        return true;
    }
    // Left queued by an unlock: solved now on this thread, as a direct request is.
    auto job = queued.extract(waiting);
    compactQueue();
    lock.unlock();
    job.mapped().request.options.interrupted = interrupted;
    result = solve(*navigation, job.mapped().request);
    return true;
}

void PathRequests::cancel(uint32_t id) {
    std::unique_lock<std::mutex> lock = lockQuickly();
    auto found = results.find(id);
    if (found != results.end()) {
        auto node = results.extract(found);
        lock.unlock();
        return;
    }
    if (isRunning(id)) {
        cancelled.insert(id);
        return;
    }
    auto waiting = queued.find(id);
    if (waiting == queued.end())
        return;
    auto job = queued.extract(waiting);
    compactQueue();
    lock.unlock(); // the request is freed outside the mutex
}

void PathRequests::startThreaded() {
    if (threadCount == 0)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (threaded)
        return;
    if (threads.empty()) {
        for (uint32_t index = 0; index < threadCount; index++) {
            navigations.push_back(std::make_unique<BrickNavigation>(holder));
            if (navigation)
                navigations.back()->setTerrain(navigation->getTerrain());
        }
        for (uint32_t index = 0; index < threadCount; index++)
            threads.emplace_back([this, index] { work(index); });
    }
    if (workersStale.exchange(false))
        for (auto& own : navigations)
            own->forget(nullptr);
    threaded = true;
    breakOff = false;
    bool const leftQueued = !queued.empty();
    lock.unlock();
    // Requests that an unlock left queued are the workers' again.
    if (leftQueued)
        workAvailable.notify_all();
}

void PathRequests::stopThreaded() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!threaded)
        return;
    threaded = false;
    breakOff = true;
    idle.wait(lock, [this] { return running.empty(); });
}

void PathRequests::forget(bricks::Brick const* brick) {
    if (navigation)
        navigation->forget(brick);
    workersStale.store(true, std::memory_order_relaxed);
}

size_t PathRequests::workerColumns() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t total = 0;
    for (auto const& own : navigations)
        total += own->cachedColumns();
    return total;
}

bool PathRequests::isThreaded() {
    std::lock_guard<std::mutex> lock(mutex);
    return threaded;
}

size_t PathRequests::workerCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
}

size_t PathRequests::sleepingWorkers() {
    std::lock_guard<std::mutex> lock(mutex);
    return sleeping;
}

void PathRequests::setLastId(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    lastId = id;
}

void PathRequests::work(size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    BrickNavigation& own = *navigations[index];
    std::unordered_map<uint32_t, Result> made;
    bool brokenOff = false;
    auto interrupted = [this, &brokenOff] {
        brokenOff = breakOff.load(std::memory_order_relaxed);
        return brokenOff;
    };
    while (!stopping) {
        if (!threaded || queue.empty()) {
            sleeping++;
            workAvailable.wait(lock);
            sleeping--;
            if (wakesPending > 0)
                wakesPending--;
            continue;
        }
        Place const place = queue.front();
        queue.pop_front();
        if (!isLive(place))
            continue;
        auto job = queued.extract(place.id);
        running.push_back(place.id);
        // More work than this worker: the next sleeping one is woken, unless one is on its way.
        bool wake = !queue.empty() && sleeping > wakesPending;
        if (wake)
            wakesPending++;
        lock.unlock();
        if (wake)
            workAvailable.notify_one();
        if (solvingHook)
            solvingHook(place.id);
        brokenOff = false;
        job.mapped().request.options.interrupted = interrupted;
        made.emplace(place.id, solve(own, job.mapped().request));
        lock.lock();
        running.erase(std::find(running.begin(), running.end(), place.id));
        if (cancelled.erase(place.id) == 0) {
            if (brokenOff) {
                // Broken off by an unlock: queued again at the front, with its order kept.
                job.mapped().request.options.interrupted = nullptr;
                queue.push_front(place);
                queued.insert(std::move(job));
            } else {
                keep(made);
            }
        }
        if (running.empty())
            idle.notify_all();
        // A node handle inserted back is empty after the move, which is what this asks.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        if (!made.empty() || !job.empty()) {
            // A dropped answer or request is freed outside the mutex.
            lock.unlock();
            made.clear();
            job = {};
            lock.lock();
        }
    }
}

} // namespace qvl::server
