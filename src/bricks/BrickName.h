#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "bricks/BrickRareFields.h"

namespace qvl::bricks {

// A brick's name as Brick::name() gives it: a view of the brick's rare fields that reads as the
// string (empty for no name) and, for a brick that is not const, assigns the brick's name.
// Assigning one name to another copies the text, never which brick is viewed. Few bricks have
// a name, so the text lives in the rare fields only while it is set.
template <class Rare>
class BasicBrickName {
public:
    explicit BasicBrickName(Rare& rare) : rare(&rare) {}
    BasicBrickName(BasicBrickName const&) = default;

    BasicBrickName& operator=(BasicBrickName const& other) requires(!std::is_const_v<Rare>) {
        rare->setName(other.str());
        return *this;
    }
    BasicBrickName& operator=(std::string value) requires(!std::is_const_v<Rare>) {
        rare->setName(std::move(value));
        return *this;
    }
    BasicBrickName& operator=(char const* value) requires(!std::is_const_v<Rare>) { return *this = std::string(value); }

    std::string const& str() const { return rare->name(); }
    operator std::string const&() const { return str(); }
    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    char const* data() const { return str().data(); }
    char const* c_str() const { return str().c_str(); }

    friend bool operator==(BasicBrickName const& a, BasicBrickName const& b) { return a.str() == b.str(); }
    friend bool operator==(BasicBrickName const& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend std::ostream& operator<<(std::ostream& out, BasicBrickName const& name) { return out << name.str(); }

private:
    Rare* rare;
};

using BrickName = BasicBrickName<BrickRareFields>;
using ConstBrickName = BasicBrickName<BrickRareFields const>;

} // namespace qvl::bricks
