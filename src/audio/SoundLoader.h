#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/SoundFile.h"

namespace qvl::audio {

// Decodes sound files on one worker thread, away from the frame, in the order they were asked for.
// One worker decoding one file at a time keeps a shared total of samples exact: each file may take
// what its budget leaves after the files decoded before it. The main thread asks, takes what is
// finished, logs, uploads and gives samples back when it deletes a sound; the worker logs nothing.
class SoundLoader {
public:
    struct Result {
        std::string path;
        unsigned generation = 0;
        DecodedSound sound;
    };

    SoundLoader() = default;
    ~SoundLoader();
    SoundLoader(SoundLoader const&) = delete;
    SoundLoader& operator=(SoundLoader const&) = delete;

    // Queues `path` to be decoded within `budget` samples held by all sounds together.
    void request(std::string const& path, size_t budget);
    // The decodings finished since the last call, oldest first.
    std::vector<Result> takeFinished();
    // Blocks until every queued file is decoded (for tools and tests that need sounds at once).
    void waitIdle();
    // Forgets the queue, stops the file in hand and sets the held samples to 0: results asked for
    // before come back with an older generation and hold nothing.
    void reset();
    // A decoded sound of the current generation was deleted.
    void release(size_t samples);
    size_t heldSamples() const { return held.load(); }
    unsigned currentGeneration() const { return generation.load(); }

private:
    struct Job {
        std::string path;
        size_t budget = 0;
        unsigned generation = 0;
    };
    void work();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    std::vector<Result> finished;
    bool busy = false;
    bool stopping = false;
    std::atomic<bool> stopCurrent{false};
    std::atomic<unsigned> generation{0};
    std::atomic<size_t> held{0};
    std::thread worker; // started by the first request; last, so it ends before the rest goes
};

} // namespace qvl::audio
