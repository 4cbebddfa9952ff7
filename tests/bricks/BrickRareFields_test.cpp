#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"

namespace qvl::bricks {
namespace {

// A brick's name and extras sit outside the record, yet copies keep the meaning of the string
// and shared pointer they replace: a copied name is the copy's own, copied extras are shared,
// and an empty name or null extras hold nothing.
TEST(BrickRareFields, CopiesBehaveAsStringAndSharedPointer) {
    Brick original;
    EXPECT_TRUE(original.name().empty());
    EXPECT_EQ(original.attachments(), nullptr);
    original.name() = std::string("door");
    auto extras = std::make_shared<BrickAttachments>();
    original.attachments() = extras;

    Brick copy = original;
    copy.name() = "gate";
    EXPECT_EQ(original.name(), "door");
    EXPECT_EQ(copy.name(), "gate");
    EXPECT_EQ(copy.attachments(), extras);
    EXPECT_EQ(extras.use_count(), 3);

    Brick moved = std::move(copy);
    EXPECT_EQ(moved.name(), "gate");
    EXPECT_EQ(moved.attachments(), original.attachments());

    moved.name() = "";
    moved.attachments().reset();
    EXPECT_TRUE(moved.name().empty());
    EXPECT_EQ(moved.name().str(), "");
    EXPECT_FALSE(moved.attachments());
    EXPECT_EQ(extras.use_count(), 2);

    original = moved; // assigning an unnamed brick without extras clears both
    EXPECT_TRUE(original.name().empty());
    EXPECT_EQ(original.attachments(), nullptr);
    EXPECT_EQ(extras.use_count(), 1);
}

// Assigning one brick's name or extras to another brick copies the value over: later changes
// to either brick leave the other as it was.
TEST(BrickRareFields, AssigningFromAnotherBrickCopiesTheValue) {
    Brick door, gate;
    door.name() = "door";
    auto extras = std::make_shared<BrickAttachments>();
    door.attachments() = extras;

    gate.name() = door.name();
    gate.attachments() = door.attachments();
    door.name() = "hatch";
    door.attachments().reset();
    EXPECT_EQ(gate.name(), "door");
    EXPECT_EQ(gate.attachments(), extras);
    EXPECT_EQ(door.name(), "hatch");
    EXPECT_FALSE(door.attachments());

    Brick const& constant = gate;
    door.name() = constant.name();
    EXPECT_EQ(door.name(), "door");
}

// The record behind the pointer lives only while a name or extras are set.
TEST(BrickRareFields, TheRecordIsHeldOnlyWhileEitherFieldIsSet) {
    Brick brick;
    EXPECT_TRUE(brick.rare.empty());
    brick.name() = "";
    brick.attachments() = nullptr;
    EXPECT_TRUE(brick.rare.empty());

    brick.name() = "door";
    brick.attachments() = std::make_shared<BrickAttachments>();
    brick.name() = "";
    EXPECT_FALSE(brick.rare.empty()); // the extras still need it
    brick.attachments().reset();
    EXPECT_TRUE(brick.rare.empty());

    brick.attachments() = std::make_shared<BrickAttachments>();
    brick.attachments() = nullptr;
    EXPECT_TRUE(brick.rare.empty());
}

} // namespace
} // namespace qvl::bricks
