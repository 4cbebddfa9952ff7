#include "server/PathRequests.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qvl::environment {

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

uint32_t PathRequests::request(Request const& given, bool* refused) {
    std::unique_lock<std::mutex> lock = lockQuickly();
    uint32_t id = lastId == 4294967295u ? 1 : lastId + 1;
    lastId = id;
    bool full = queue.size() + running.size() + results.size() >= mostHeld;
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
        queue.push_back(Job{id, given});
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
    std::unordered_map<uint32_t, Result> made;
    made.emplace(id, solve(*navigation, given));
    lock = lockQuickly();
    keep(made);
    return id;
}

bool PathRequests::take(uint32_t id, Result& result) {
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
    if (std::any_of(queue.begin(), queue.end(), [id](Job const& job) { return job.id == id; }))
        return false;
    lock.unlock();
    result = Result{};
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
    auto job = std::find_if(queue.begin(), queue.end(), [id](Job const& queued) { return queued.id == id; });
    if (job != queue.end())
        queue.erase(job);
}

void PathRequests::startThreaded() {
    if (threadCount == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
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
    threaded = true;
}

void PathRequests::stopThreaded() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!threaded)
        return;
    threaded = false;
    idle.wait(lock, [this] { return queue.empty() && running.empty(); });
    // The workers are idle and get nothing until the next start: their caches are ours now.
    for (auto& own : navigations)
        own->forget(nullptr);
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
    while (!stopping) {
        if (queue.empty()) {
            sleeping++;
            workAvailable.wait(lock);
            sleeping--;
            if (wakesPending > 0)
                wakesPending--;
            continue;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        running.push_back(job.id);
        // More work than this worker: the next sleeping one is woken, unless one is on its way.
        bool wake = !queue.empty() && sleeping > wakesPending;
        if (wake)
            wakesPending++;
        lock.unlock();
        if (wake)
            workAvailable.notify_one();
        if (solvingHook)
            solvingHook(job.id);
        made.emplace(job.id, solve(own, job.request));
        lock.lock();
        running.erase(std::find(running.begin(), running.end(), job.id));
        if (cancelled.erase(job.id) == 0)
            keep(made);
        if (queue.empty() && running.empty())
            idle.notify_all();
        if (!made.empty()) {
            // A dropped answer is freed outside the mutex.
            lock.unlock();
            made.clear();
            lock.lock();
        }
    }
}

} // namespace qvl::environment
