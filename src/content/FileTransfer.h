#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <enet/enet.h>

namespace qvl::content {

// The four bytes that open a request to a server's file transfer.
constexpr char fileTransferMagic[4] = {'Q', 'v', 'l', 'F'};
// Length of a transfer ticket's token: 32 lower-case hexadecimal characters.
constexpr size_t ticketLength = 32;

// Byte moving over a plain, non-blocking TCP socket for the content transfer (and the link
// hand-off): exact sends and receives that give up when `stop` is set or nothing moved for
// `idleMs`. No wait lasts longer than 100 ms, so another thread's `stop` is seen within about
// that. Stateless: any thread may call them on its own socket.

// Sends exactly `length` bytes, at most 65536 per socket call. True when all went out; false on
// a socket error, `stop`, or `idleMs` without progress. A length of 0 is true at once.
// `keepGoing`, when given, hears the bytes of this call sent so far before every attempt (at
// least every 100 ms) and ends the send with false when it answers false.
bool fileSocketSend(ENetSocket socket, void const* data, uint64_t length, std::atomic<bool> const& stop,
                    uint32_t idleMs, std::function<bool(uint64_t)> const& keepGoing = {});
// Receives exactly `length` bytes. False on a socket error, the peer closing, `stop`, `idleMs`
// without progress, or more than `limitMs` in all (a peer that sends a byte now and then makes
// progress, so only an overall limit bounds how long it holds the caller). A length of 0 is true
// at once.
bool fileSocketReceive(ENetSocket socket, void* buffer, uint64_t length, std::atomic<bool> const& stop, uint32_t idleMs,
                       uint32_t limitMs = UINT32_MAX);
// Waits at most `limitMs` in all for the peer to close, throwing away what it still sends. True
// when it closed; false on an error, `stop`, or the limit.
bool fileSocketAwaitClose(ENetSocket socket, std::atomic<bool> const& stop, uint32_t limitMs);

} // namespace qvl::content
