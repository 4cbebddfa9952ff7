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
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t helpers = std::min({maxHelpers, cores - 1, count > 0 ? count - 1 : 0});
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
