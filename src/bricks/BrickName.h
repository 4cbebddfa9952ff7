#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace qvl::bricks {

// A brick's name. Few bricks have one, so the brick record holds a single pointer that is null
// for no name, and only a named brick keeps its text on the heap: a million unnamed bricks
// would otherwise carry a million empty strings of 32 bytes each.
class BrickName {
public:
    BrickName() = default;
    explicit BrickName(std::string text) { assign(std::move(text)); }
    BrickName(BrickName const& other) : text(other.text ? std::make_unique<std::string>(*other.text) : nullptr) {}
    BrickName(BrickName&&) noexcept = default;
    BrickName& operator=(BrickName const& other) {
        if (this != &other)
            assign(other.str());
        return *this;
    }
    BrickName& operator=(BrickName&&) noexcept = default;
    BrickName& operator=(std::string value) {
        assign(std::move(value));
        return *this;
    }
    BrickName& operator=(char const* value) { return *this = std::string(value); }

    std::string const& str() const { return text ? *text : none(); }
    operator std::string const&() const { return str(); }
    bool empty() const { return !text; }
    std::size_t size() const { return str().size(); }
    char const* data() const { return str().data(); }
    char const* c_str() const { return str().c_str(); }

    friend bool operator==(BrickName const& a, BrickName const& b) { return a.str() == b.str(); }
    friend bool operator==(BrickName const& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend std::ostream& operator<<(std::ostream& out, BrickName const& name);

private:
    static std::string const& none();
    void assign(std::string value);

    std::unique_ptr<std::string> text;
};

} // namespace qvl::bricks
