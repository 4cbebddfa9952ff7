#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "bricks/BrickRareFields.h"

namespace qvl::bricks {

class BrickAttachments;

// A brick's extras (BrickAttachments) as Brick::attachments() gives them: a view of the brick's
// rare fields that behaves as the shared pointer kept there (copies of it share the same
// extras) and, for a brick that is not const, assigns them. Assigning one view to another
// shares the other brick's extras, never changes which brick is viewed. Few bricks have extras,
// so the pointer lives in the rare fields only while it is set.
template <class Rare>
class BasicBrickAttachmentsRef {
public:
    using Shared = BrickRareFields::Shared;

    explicit BasicBrickAttachmentsRef(Rare& rare) : rare(&rare) {}
    BasicBrickAttachmentsRef(BasicBrickAttachmentsRef const&) = default;

    BasicBrickAttachmentsRef& operator=(BasicBrickAttachmentsRef const& other) requires(!std::is_const_v<Rare>) {
        rare->setAttachments(other.shared());
        return *this;
    }
    BasicBrickAttachmentsRef& operator=(Shared value) requires(!std::is_const_v<Rare>) {
        rare->setAttachments(std::move(value));
        return *this;
    }
    BasicBrickAttachmentsRef& operator=(std::nullptr_t) requires(!std::is_const_v<Rare>) {
        rare->setAttachments(nullptr);
        return *this;
    }
    void reset() requires(!std::is_const_v<Rare>) { rare->setAttachments(nullptr); }

    Shared const& shared() const { return rare->attachments(); }
    operator Shared const&() const { return shared(); }
    BrickAttachments* get() const { return shared().get(); }
    BrickAttachments* operator->() const { return get(); }
    BrickAttachments& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

    friend bool operator==(BasicBrickAttachmentsRef const& a, BasicBrickAttachmentsRef const& b) {
        return a.get() == b.get();
    }
    friend bool operator==(BasicBrickAttachmentsRef const& a, Shared const& b) { return a.get() == b.get(); }
    friend bool operator==(BasicBrickAttachmentsRef const& a, std::nullptr_t) { return !a.get(); }

private:
    Rare* rare;
};

using BrickAttachmentsRef = BasicBrickAttachmentsRef<BrickRareFields>;
using ConstBrickAttachmentsRef = BasicBrickAttachmentsRef<BrickRareFields const>;

} // namespace qvl::bricks
