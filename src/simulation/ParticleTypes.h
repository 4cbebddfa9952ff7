#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qvl::simulation {

// The text form shared by the particle and emitter type records: one length byte n = min(size,
// 255), then the first n bytes.
void putString(std::vector<unsigned char>& out, std::string const& text);
// False (offset unchanged) when the length byte or the n bytes are not within `length`;
// otherwise sets `text` and advances `offset` by 1 + n.
bool getString(unsigned char const* data, size_t length, size_t& offset, std::string& text);

} // namespace qvl::simulation
