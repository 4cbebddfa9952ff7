#pragma once

#include <cstddef>
#include <memory>

namespace qvl::bricks {

class BrickAttachments;

// A brick's shared pointer to its extras (BrickAttachments), in one pointer's room: few bricks
// have extras, so the shared pointer itself lives on the heap and only while it is set. Behaves
// as the shared pointer it holds (copies share the same extras).
class BrickAttachmentsRef {
public:
    using Shared = std::shared_ptr<BrickAttachments>;

    BrickAttachmentsRef() = default;
    BrickAttachmentsRef(Shared shared) { assign(std::move(shared)); }
    BrickAttachmentsRef(BrickAttachmentsRef const& other) : BrickAttachmentsRef(other.shared()) {}
    BrickAttachmentsRef(BrickAttachmentsRef&&) noexcept = default;
    BrickAttachmentsRef& operator=(BrickAttachmentsRef const& other) {
        if (this != &other)
            assign(other.shared());
        return *this;
    }
    BrickAttachmentsRef& operator=(BrickAttachmentsRef&&) noexcept = default;
    BrickAttachmentsRef& operator=(Shared value) {
        assign(std::move(value));
        return *this;
    }
    BrickAttachmentsRef& operator=(std::nullptr_t) {
        held.reset();
        return *this;
    }

    Shared const& shared() const { return held ? *held : none(); }
    operator Shared const&() const { return shared(); }
    BrickAttachments* get() const { return held ? held->get() : nullptr; }
    BrickAttachments* operator->() const { return get(); }
    BrickAttachments& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() { held.reset(); }

    friend bool operator==(BrickAttachmentsRef const& a, BrickAttachmentsRef const& b) { return a.get() == b.get(); }
    friend bool operator==(BrickAttachmentsRef const& a, Shared const& b) { return a.get() == b.get(); }
    friend bool operator==(BrickAttachmentsRef const& a, std::nullptr_t) { return !a.held; }

private:
    static Shared const& none() {
        static Shared const empty;
        return empty;
    }
    void assign(Shared value) {
        if (!value)
            held.reset();
        else if (held)
            *held = std::move(value);
        else
            held = std::make_unique<Shared>(std::move(value));
    }

    // Never holds a null shared pointer: no extras is a null `held`.
    std::unique_ptr<Shared> held;
};

} // namespace qvl::bricks
