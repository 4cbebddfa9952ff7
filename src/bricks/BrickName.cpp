/*
 * Keeps name text on the heap only while it is non-empty: assigning an empty string frees it, and
 * a later value reuses the existing string object.
 */
#include "bricks/BrickName.h"

#include <ostream>

namespace qvl::bricks {

std::string const& BrickName::none() {
    static std::string const empty;
    return empty;
}

void BrickName::assign(std::string value) {
    if (value.empty())
        text.reset();
    else if (text)
        *text = std::move(value);
    else
        text = std::make_unique<std::string>(std::move(value));
}

std::ostream& operator<<(std::ostream& out, BrickName const& name) {
    return out << name.str();
}

} // namespace qvl::bricks
