/*
 * Writes and reads text as a length byte followed by its bytes, cutting longer text to 255 bytes.
 */
#include "simulation/ParticleTypes.h"

#include <algorithm>

namespace qvl::simulation {

void putString(std::vector<unsigned char>& out, std::string const& text) {
    size_t count = std::min<size_t>(text.size(), 255);
    out.push_back(static_cast<unsigned char>(count));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
}

bool getString(unsigned char const* data, size_t length, size_t& offset, std::string& text) {
    if (offset >= length)
        return false;
    size_t count = data[offset];
    // Subtracting from the length cannot wrap after the check above. With length 10 and offset 4,
    // a count of 5 fits and 6 fails.
    if (count > length - offset - 1)
        return false;
    text.assign(reinterpret_cast<char const*>(data + offset + 1), count);
    offset += 1 + count;
    return true;
}

} // namespace qvl::simulation
