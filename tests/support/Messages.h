#pragma once

#include <string>
#include <string_view>

#include "core/ProtocolIds.h"

namespace qvl::test {

// A message's bytes as a test writes them by hand: its id, named from the table, then the rest
// as given (with its own length where the rest holds a zero byte).
inline std::string message(ServerPacketId id, std::string_view rest = {}) {
    return char(wireId(id)) + std::string(rest);
}
inline std::string message(RequestId id, std::string_view rest = {}) { return char(wireId(id)) + std::string(rest); }

} // namespace qvl::test
