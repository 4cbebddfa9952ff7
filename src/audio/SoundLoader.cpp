/*
 * Requests go into a queue under the mutex and wake a worker thread, which decodes with the mutex
 * released and leaves its result for takeFinished. A generation number copied into the job tells
 * results asked for before a reset from later ones. The held total grows in the worker and shrinks
 * in release.
 */
#include "audio/SoundLoader.h"

#include <algorithm>

namespace qvl::audio {

SoundLoader::~SoundLoader() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        jobs.clear();
    }
    // Once `stopping` is set under the lock, the worker can't take another job and overwrite this
    // flag.
    stopCurrent = true;
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void SoundLoader::request(std::string const& path, size_t budget) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back({path, budget, generation.load()});
        if (!worker.joinable())
            worker = std::thread([this] { work(); });
    }
    wake.notify_one();
}

std::vector<SoundLoader::Result> SoundLoader::takeFinished() {
    std::lock_guard lock(mutex);
    std::vector<Result> out;
    out.swap(finished);
    return out;
}

void SoundLoader::waitIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return jobs.empty() && !busy; });
}

void SoundLoader::reset() {
    std::lock_guard lock(mutex);
    jobs.clear();
    generation++;
    held = 0;
    if (busy)
        stopCurrent = true;
}

void SoundLoader::release(size_t samples) {
    size_t now = held.load();
    // Clamped so the unsigned total can't wrap: releasing 500 of 300 held leaves 0. A failed
    // exchange reloads `now`.
    while (!held.compare_exchange_weak(now, now - std::min(now, samples))) {
    }
}

void SoundLoader::work() {
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        stopCurrent = job.generation != generation.load();
        lock.unlock();

        // With a budget of 1000 and 700 held, 300 remain; a total above the budget gives 0.
        size_t room = job.budget - std::min(job.budget, held.load());
        Result result{job.path, job.generation, {}};
        if (room == 0)
            result.sound.noRoom = true;
        else
            result.sound = decodeSoundQuietly(job.path, room, &stopCurrent);

        lock.lock();
        // Counted under the lock that reset takes, so a result of an older generation adds nothing.
        if (result.sound.ok() && job.generation == generation.load())
            held += result.sound.samples.size();
        finished.push_back(std::move(result));
        busy = false;
        stopCurrent = false;
        if (jobs.empty())
            idle.notify_all();
    }
}

} // namespace qvl::audio
