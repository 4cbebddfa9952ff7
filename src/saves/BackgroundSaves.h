#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "saves/BrickCopies.h"
#include "saves/BrickSaves.h"

namespace qvl::bricks {
class BrickHolder;
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks

namespace qvl::saves {

// Saves of builds written on a thread of their own, so that the tick that asks for one pays only
// for a copy of the bricks: one at a time, in the order they were asked for, each the same file
// saveQvlBuild would have written from the bricks as they were when it was asked for. The thread
// never logs: the main thread takes the finished saves, logs each as saveQvlBuild does and hands
// it to its `whenDone`. While a save of a big build is due (its bricks changed since the last
// save), the thread keeps room for the next save's copies (BrickCopies), made ahead; once the
// build is saved and has stayed unchanged for a while, it lets the room go, so that an idle
// server does not hold a copy's worth of memory for nothing.
// Main thread only, apart from the thread itself.
class BackgroundSaves {
public:
    struct Finished {
        std::string path;
        size_t bricks = 0;
        uint64_t changeCount = 0; // the store's changeCount when the bricks were copied
        bool written = false;
        std::string problem; // why not, when not
    };
    using WhenDone = std::function<void(Finished const&)>;

    // Room is given back once no save has been due for `keepRoomFor`: building goes in bursts,
    // and making the room again (some 100 ms of page faults for a million bricks) beside the
    // ticks slows them.
    explicit BackgroundSaves(std::chrono::milliseconds keepRoomFor = std::chrono::seconds(3))
        : keepRoomFor(keepRoomFor) {}
    // Waits for the saves asked for (their results are not delivered), then ends the thread.
    ~BackgroundSaves();
    BackgroundSaves(BackgroundSaves const&) = delete;
    BackgroundSaves& operator=(BackgroundSaves const&) = delete;

    // Copies the bricks of the store and the names their save takes from its catalogue `types`
    // and from `prints` (either may be null), and queues the save of the copy to `path`. The
    // thread starts with the first save. `whenDone` is called on the main thread by
    // deliverFinished, after the save was logged.
    void save(bricks::BrickHolder const& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
              std::string const& path, bool omitOwnership, QvlSaveInfo const& info, WhenDone whenDone);
    // The store holds this many bricks now, and its changeCount is `changes` (called every
    // tick). For a big build whose bricks changed since the last save written (or since the
    // first call), the thread makes the room for the next save's copies ahead, so that the
    // tick that copies them faults no fresh pages in (a build of a million bricks takes some
    // 100 MB for it); once a save holds every change and none came for `keepRoomFor`, the
    // room goes.
    void expect(size_t bricks, uint64_t changes);
    // Logs every save that finished since the last call and calls its `whenDone`, in the order
    // they were asked for.
    void deliverFinished();
    // Blocks until every save asked for so far has been written or has failed.
    void waitUntilWritten();
    // Saves asked for and not yet delivered.
    size_t undelivered() const;
    // Copies the room kept for the next save can take.
    size_t roomKept() const;

private:
    struct Job {
        std::string path;
        BrickCopies bricks;
        SaveNames names;
        uint64_t changeCount = 0;
        bool omitOwnership = false;
        QvlSaveInfo info;
        WhenDone whenDone;
    };
    void work();
    // With the lock held: the room wanted for the counts last seen.
    void decideRoom();
    // Starts the thread when it is not running yet; with the lock held.
    void startThread();

    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> waiting;
    bool writing = false; // the thread holds a job it took from `waiting`
    bool ending = false;
    bool copying = false; // the main thread is copying into the spare room it took
    // Set while the main thread copies: room being made then is given up.
    std::atomic<bool> stopMaking = false;
    size_t roomWanted = 0;                     // copies the spare room should take, from expect(); 0: none kept
    size_t bricksNow = 0;                      // the store's size at the last expect()
    uint64_t changesNow = 0, changesSaved = 0; // its changeCount then, and the last save's written
    bool changesKnown = false;                 // changesSaved holds a count
    std::chrono::milliseconds keepRoomFor;
    std::chrono::steady_clock::time_point lastDue; // when a save was last due or written
    std::vector<std::pair<Finished, WhenDone>> finished;
    BrickCopies spare; // the room the last written save's copies left
    std::thread thread;
};

} // namespace qvl::saves
