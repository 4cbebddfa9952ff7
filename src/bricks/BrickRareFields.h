#pragma once

#include <memory>
#include <string>

namespace qvl::bricks {

class BrickAttachments;

// The seldom-set fields of a brick (its name and its extras) in one pointer's room: the record
// behind it exists only while either is set, so a million plain bricks carry one null pointer
// each. A copy gets its own name and shares the extras (a copied shared pointer).
class BrickRareFields {
public:
    using Shared = std::shared_ptr<BrickAttachments>;

    BrickRareFields() = default;
    BrickRareFields(BrickRareFields const& other)
        : fields(other.fields ? std::make_unique<Fields>(*other.fields) : nullptr) {}
    BrickRareFields(BrickRareFields&&) noexcept = default;
    BrickRareFields& operator=(BrickRareFields const& other) {
        if (this != &other)
            fields = other.fields ? std::make_unique<Fields>(*other.fields) : nullptr;
        return *this;
    }
    BrickRareFields& operator=(BrickRareFields&&) noexcept = default;

    // No record is held (neither field is set).
    bool empty() const { return !fields; }
    std::string const& name() const { return fields ? fields->name : noName(); }
    Shared const& attachments() const { return fields ? fields->attachments : noAttachments(); }
    void setName(std::string value);
    void setAttachments(Shared value);

private:
    struct Fields {
        std::string name;
        Shared attachments;
    };
    static std::string const& noName();
    static Shared const& noAttachments();
    // Drops the record once neither field is set.
    void dropWhenEmpty();

    std::unique_ptr<Fields> fields;
};

} // namespace qvl::bricks
