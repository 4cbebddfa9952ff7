#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace qvl::server {

// Wrong passwords given per remote address over the last ten minutes, for one password (the
// eval console's, the server's join password). An address that reaches the limit is refused
// without its password being compared; since the count belongs to the address, reconnecting does
// not buy another round of guesses, and a guesser gets at most `limit` tries per window. Nothing
// here waits: the tick never sleeps on a guesser. Main thread only.
class PasswordFailures {
public:
    static constexpr size_t limit = 5;
    static constexpr uint32_t windowMs = 10 * 60 * 1000;

    PasswordFailures();

    // Whether the address used up its failures within the window.
    bool exhausted(std::string const& address);
    // Records one wrong password; returns the address's
    // failures within the window, this one included.
    size_t recordFailure(std::string const& address);
    // A right password from the address clears its failures.
    void forget(std::string const& address);

    // Millisecond tick count of the platform clock (wraps at 2^32); replaceable for tests.
    std::function<uint32_t()> clock;

private:
    void dropExpired(uint32_t now);

    // Times of the failures of each address still within the window, oldest first, at most `limit`.
    std::unordered_map<std::string, std::deque<uint32_t>> failures;
};

} // namespace qvl::server
