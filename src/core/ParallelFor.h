#pragma once

#include <cstddef>
#include <functional>

namespace qvl {

// Runs `work(0)` to `work(count - 1)`, each index once, on the calling thread and up to
// `maxHelpers` helper threads (fewer on a machine with fewer cores, none for a single index).
// Indexes are handed out in order as threads become free, so no order between them holds.
// Returns when every index is done and every helper has ended; the first exception a call threw
// is thrown again here, after the rest of the work finished. Where no helper thread can be
// started the calling thread does everything.
void parallelFor(std::size_t count, std::size_t maxHelpers, std::function<void(std::size_t)> const& work);

} // namespace qvl
