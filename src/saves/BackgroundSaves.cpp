#include "saves/BackgroundSaves.h"

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "saves/BrickSaveList.h"

namespace qvl::saves {

BackgroundSaves::~BackgroundSaves() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void BackgroundSaves::save(bricks::BrickHolder const& holder, bricks::BrickTypes const* types,
                           bricks::PrintTypes const* prints, std::string const& path, bool omitOwnership,
                           QvlSaveInfo const& info, WhenDone whenDone) {
    Job job;
    {
        std::lock_guard<std::mutex> guard(lock);
        job.bricks = std::move(spare);
        copying = true;
    }
    // Type numbers of the bricks must name the catalogue's current types before they are copied.
    holder.followCatalogue();
    job.bricks.assign(holder.getBricks());
    job.path = path;
    job.names = saveNamesOf(types, prints);
    job.changeCount = holder.changeCount();
    job.omitOwnership = omitOwnership;
    job.info = info;
    job.whenDone = std::move(whenDone);
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting.push_back(std::move(job));
        copying = false;
        startThread();
    }
    changed.notify_all();
}

void BackgroundSaves::expect(size_t bricks) {
    // Below this a copy into fresh room takes a few milliseconds, and no room is kept for it.
    constexpr size_t bigBuild = 100000;
    if (bricks < bigBuild)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bricks <= roomWanted)
            return;
        roomWanted = bricks;
        startThread();
    }
    changed.notify_all();
}

void BackgroundSaves::startThread() {
    if (!thread.joinable())
        thread = std::thread([this] { work(); });
}

void BackgroundSaves::work() {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
        auto roomToMake = [this] { return !ending && !copying && waiting.empty() && roomWanted > spare.room(); };
        changed.wait(guard, [&] { return ending || !waiting.empty() || roomToMake(); });
        if (waiting.empty() && roomToMake()) {
            // The room is made outside the lock, and kept unless a save left more meanwhile.
            size_t wanted = roomWanted;
            guard.unlock();
            BrickCopies room;
            room.reserve(wanted);
            guard.lock();
            if (room.room() > spare.room() && !copying)
                std::swap(spare, room);
            guard.unlock();
            room = BrickCopies();
            guard.lock();
            continue;
        }
        if (waiting.empty())
            return;
        Job job = std::move(waiting.front());
        waiting.pop_front();
        writing = true;
        guard.unlock();

        Finished done;
        done.path = job.path;
        done.bricks = job.bricks.size();
        done.changeCount = job.changeCount;
        {
            std::vector<bricks::Brick const*> list;
            list.reserve(job.bricks.size());
            for (bricks::Brick const& brick : job.bricks)
                list.push_back(&brick);
            done.written = writeSaveFile(job.path, list, job.names, job.omitOwnership, &job.info, done.problem);
        }
        // The copies go here, not in a tick; their room waits for the next save.
        job.bricks.clear();

        guard.lock();
        if (job.bricks.room() > spare.room())
            std::swap(spare, job.bricks);
        finished.emplace_back(std::move(done), std::move(job.whenDone));
        writing = false;
        changed.notify_all();
        // Smaller room than the spare's goes with the job, outside the lock.
        guard.unlock();
        job = Job();
        guard.lock();
    }
}

void BackgroundSaves::deliverFinished() {
    decltype(finished) ready;
    {
        std::lock_guard<std::mutex> guard(lock);
        ready.swap(finished);
    }
    for (auto& [done, whenDone] : ready) {
        LogScope scope("saveQvlBuild");
        reportSaveWritten(done.path, done.bricks, done.written, done.problem);
        if (whenDone)
            whenDone(done);
    }
}

void BackgroundSaves::waitUntilWritten() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return waiting.empty() && !writing; });
}

size_t BackgroundSaves::undelivered() const {
    std::lock_guard<std::mutex> guard(lock);
    return waiting.size() + (writing ? 1 : 0) + finished.size();
}

size_t BackgroundSaves::roomKept() const {
    std::lock_guard<std::mutex> guard(lock);
    return spare.room();
}

} // namespace qvl::saves
