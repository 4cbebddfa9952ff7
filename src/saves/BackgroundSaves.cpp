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
        // Room still being made is given up: its faults beside the copy's would slow both.
        stopMaking = true;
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
        stopMaking = false;
        startThread();
    }
    changed.notify_all();
}

void BackgroundSaves::expect(size_t bricks, uint64_t changes) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bricks == bricksNow && changes == changesNow && changesKnown)
            return;
        bricksNow = bricks;
        changesNow = changes;
        if (!changesKnown) {
            // What the store holds at the first look (a loaded save, say) is not due.
            changesSaved = changes;
            changesKnown = true;
        }
        decideRoom();
        // A room to drop is found by the thread's own wait.
        if (roomWanted <= spare.room())
            return;
        startThread();
    }
    changed.notify_all();
}

void BackgroundSaves::decideRoom() {
    // Below a big build a copy into fresh room takes a few milliseconds, and no room is kept.
    roomWanted = bricksNow >= size_t(bigSaveBricks) && changesNow != changesSaved ? bricksNow : 0;
    if (roomWanted > 0)
        lastDue = std::chrono::steady_clock::now();
}

void BackgroundSaves::startThread() {
    if (!thread.joinable())
        thread = std::thread([this] { work(); });
}

void BackgroundSaves::work() {
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
        auto roomToMake = [this] { return !ending && !copying && waiting.empty() && roomWanted > spare.room(); };
        // Room no save wants: dropped once none has been due for keepRoomFor.
        auto roomIdle = [this] { return !copying && waiting.empty() && roomWanted == 0 && spare.room() > 0; };
        auto roomToDrop = [&] { return roomIdle() && std::chrono::steady_clock::now() >= lastDue + keepRoomFor; };
        auto ready = [&] { return ending || !waiting.empty() || roomToMake() || roomToDrop(); };
        while (!ready()) {
            if (roomIdle())
                changed.wait_until(guard, lastDue + keepRoomFor);
            else
                changed.wait(guard);
        }
        if (waiting.empty() && roomToDrop()) {
            // Given back outside the lock, with what the last save's bytes left (giving those
            // back locks the allocator the ticks use: not while saves follow each other).
            BrickCopies room = std::move(spare);
            guard.unlock();
            room = BrickCopies();
            giveBackFreedMemory();
            guard.lock();
            continue;
        }
        if (waiting.empty() && roomToMake()) {
            // The room is made outside the lock, and kept unless a save left more meanwhile.
            size_t wanted = roomWanted;
            guard.unlock();
            BrickCopies room;
            bool const made = room.reserve(wanted, &stopMaking);
            guard.lock();
            if (made && room.room() > spare.room() && !copying)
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
        if (done.written) {
            changesSaved = job.changeCount;
            decideRoom();
        }
        // The room waits for the next save, or until none has been due for a while.
        lastDue = std::chrono::steady_clock::now();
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
