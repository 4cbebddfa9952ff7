#pragma once

#include <cstdint>

namespace qvl::content {

// The millisecond clock of the content transfer's time limits and ticket ages, as unsigned
// 32-bit milliseconds (differences are taken modulo 2^32). The program's clock, or a test's
// stand-in; any thread may read it while a test swaps it.
uint32_t transferTicks();

// Puts a stand-in clock in place; null puts the program's clock back.
using TransferClock = uint32_t (*)();
void setTransferClockForTests(TransferClock clock);

} // namespace qvl::content
