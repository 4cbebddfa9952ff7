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
    EXPECT_TRUE(original.name.empty());
    EXPECT_EQ(original.attachments, nullptr);
    original.name = std::string("door");
    auto extras = std::make_shared<BrickAttachments>();
    original.attachments = extras;

    Brick copy = original;
    copy.name = "gate";
    EXPECT_EQ(original.name, "door");
    EXPECT_EQ(copy.name, "gate");
    EXPECT_EQ(copy.attachments, extras);
    EXPECT_EQ(extras.use_count(), 3);

    Brick moved = std::move(copy);
    EXPECT_EQ(moved.name, "gate");
    EXPECT_EQ(moved.attachments, original.attachments);

    moved.name = "";
    moved.attachments.reset();
    EXPECT_TRUE(moved.name.empty());
    EXPECT_EQ(moved.name.str(), "");
    EXPECT_FALSE(moved.attachments);
    EXPECT_EQ(extras.use_count(), 2);

    original = moved; // assigning an unnamed brick without extras clears both
    EXPECT_TRUE(original.name.empty());
    EXPECT_EQ(original.attachments, nullptr);
    EXPECT_EQ(extras.use_count(), 1);
}

} // namespace
} // namespace qvl::bricks
