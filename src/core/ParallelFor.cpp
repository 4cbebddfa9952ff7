#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace qvl {

void parallelFor(std::size_t count, std::size_t maxHelpers, std::function<void(std::size_t)> const& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&] {
        for (std::size_t index; (index = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                work(index);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    // The core count is read from the system's files (an open, a read and a close) on every
    // ask: asked only when a helper could be used, and once. Every packet of bricks that a
    // joining client applies comes here without helpers, and the ask took about 7 % of the apply.
    std::size_t helpers = std::min(maxHelpers, count > 0 ? count - 1 : 0);
    if (helpers > 0) {
        static std::size_t const cores = std::max(1u, std::thread::hardware_concurrency());
        helpers = std::min(helpers, cores - 1);
    }
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; i++)
            threads.emplace_back(run);
    } catch (std::system_error const&) {
        // No more threads to spare: the ones started and this one share the work.
    } catch (std::bad_alloc const&) {
    }
    run();
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qvl
