#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvl {

// Hashing and random bytes through libcrypto. Stateless and reentrant: called from worker
// threads as well as the main thread. Failure is reported only by an empty result.

// SHA-256 of the data as 64 lower-case hex characters; "" when it cannot be computed.
std::string sha256Hex(std::string const& data);
// SHA-256 of a file's bytes, read in pieces, as 64 lower-case hex characters; "" when the file
// cannot be read.
std::string hashFile(std::string const& path);

// HMAC-SHA-256 of `message` under `key` as 64 lower-case hex characters; "" when it cannot be
// computed (also for a key longer than a 32-bit signed count can state).
std::string hmacSha256Hex(std::string const& key, std::string const& message);

// `count` bytes from the cryptographic random generator as 2*count lower-case hex characters;
// "" when count is 0 or less, above 256, or the generator fails.
std::string randomHex(int32_t count);

// Whether `given` equals `secret`, in time that depends only on the length of `given`: neither
// how many leading bytes match nor the secret's length shows in how long the answer takes.
bool equalInConstantTime(std::string_view given, std::string_view secret);

// The byte comparison that equalInConstantTime hands every byte of `given` to: libcrypto's
// CRYPTO_memcmp, unless a test put its own in place to see which bytes are read. Null puts
// CRYPTO_memcmp back.
using ByteComparison = int (*)(void const* first, void const* second, size_t count);
void setByteComparisonForTests(ByteComparison comparison);

} // namespace qvl
