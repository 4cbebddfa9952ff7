#include "server/PathRequests.h"

#include <algorithm>

namespace qvl::environment {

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

uint32_t PathRequests::request(Request const& given, bool* refused) {
    std::unique_lock<std::mutex> lock(mutex);
    uint32_t id = lastId == 4294967295u ? 1 : lastId + 1;
    lastId = id;
    bool full = queue.size() + running.size() + results.size() >= mostHeld;
    if (refused)
        *refused = full;
    if (full) {
        // An id given earlier that is still held under this number would answer for it.
        results.erase(id);
        return id;
    }
    if (threaded) {
        queue.push_back(Job{id, given});
        // A worker that is awake takes every queued job before it waits again.
        bool wake = sleeping > wakesPending;
        if (wake)
            wakesPending++;
        lock.unlock();
        if (wake)
            workAvailable.notify_one();
        return id;
    }
    lock.unlock();
    Result result = solve(*navigation, given);
    lock.lock();
    results[id] = std::move(result);
    return id;
}

bool PathRequests::take(uint32_t id, Result& result) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = results.find(id);
    if (found != results.end()) {
        result = std::move(found->second);
        results.erase(found);
        return true;
    }
    if (running.count(id) && !cancelled.count(id))
        return false;
    if (std::any_of(queue.begin(), queue.end(), [id](Job const& job) { return job.id == id; }))
        return false;
    result = Result{};
    return true;
}

void PathRequests::cancel(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (results.erase(id))
        return;
    if (running.count(id)) {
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
        running.insert(job.id);
        lock.unlock();
        if (solvingHook)
            solvingHook(job.id);
        Result result = solve(own, job.request);
        lock.lock();
        running.erase(job.id);
        if (cancelled.erase(job.id) == 0)
            results[job.id] = std::move(result);
        if (queue.empty() && running.empty())
            idle.notify_all();
    }
}

} // namespace qvl::environment
