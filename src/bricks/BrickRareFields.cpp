/*
 * The setters create the record for the first value set and drop it once both are unset; without a
 * record, reads get references to static empty values.
 */
#include "bricks/BrickRareFields.h"

#include "bricks/BrickAttachments.h"

namespace qvl::bricks {

std::string const& BrickRareFields::noName() {
    static std::string const empty;
    return empty;
}

BrickRareFields::Shared const& BrickRareFields::noAttachments() {
    static Shared const empty;
    return empty;
}

void BrickRareFields::setName(std::string value) {
    // Clearing a name that is not set returns before anything is allocated.
    if (!fields && value.empty())
        return;
    if (!fields)
        fields = std::make_unique<Fields>();
    fields->name = std::move(value);
    dropWhenEmpty();
}

void BrickRareFields::setAttachments(Shared value) {
    if (!fields && !value)
        return;
    if (!fields)
        fields = std::make_unique<Fields>();
    fields->attachments = std::move(value);
    dropWhenEmpty();
}

// Needs an existing record, which both setters ensure before calling.
void BrickRareFields::dropWhenEmpty() {
    if (fields->name.empty() && !fields->attachments)
        fields.reset();
}

} // namespace qvl::bricks
