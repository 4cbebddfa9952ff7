// The binary brick save format against fixtures made by an independent generator
// (tests/data/saves/gen/gen_saves.py), and our writer against the same bytes.
#include <cmath>
#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"
#include "core/ByteReader.h"
#include "saves/BrickSaves.h"
#include "saves/SaveTestCatalogue.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

using bricks::Brick;

// These tests check the save format in both directions: bricks built here must be written as
// exactly the bytes of the stored files, and those files, damaged ones and the writer's own output
// are read back and compared field by field. oneBrick and litBrick describe the contents of
// one_brick_v6.qvl and mixed_v6.qvl, so changing either means changing the files as well.
// Catalogues supplies the types and prints that numbers in a brick refer to, and readAll collects
// what the reader hands over. Nothing is planted in a holder, so overlapping bricks are no
// obstacle here.
std::string fixture(std::string const& name) { return test::readFile(test::ourDataDir() / "saves" / name); }

// Both lists are filled before any test uses them, because bricks refer to them by number: type 1
// is "2x2 Round" and print 1 is "Letters/A", while 0 means a basic brick or no print.
struct Catalogues {
    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    Catalogues() {
        test::fillSaveCatalogue(types);
        test::fillSavePrints(prints);
    }
};

// Bricks arrive in out through its callback, in file order, while the result tells how the reading
// ended. Each read should get its own out so that counts are not mixed. Without info, the header's
// contents are not returned.
QvlReadResult readAll(std::string const& bytes, Catalogues const& c, test::CollectedBricks& out,
                      QvlSaveInfo* info = nullptr) {
    return readQvlBricks(bytes, &c.types, &c.prints, out.callback(), info);
}

// The values differ from one another so that swapped fields would show. The owner is set although
// it does not survive a load: readers get -1.
Brick oneBrick() {
    Brick brick = test::makeBrick(3, 2, -4, 2, 3, 4, 1);
    brick.color = {200, 100, 50, 255};
    brick.material = 4;
    brick.owner = 7;
    brick.name() = "door";
    return brick;
}

// The special brick of mixed_v6.qvl. A brick without extras has a null attachments pointer, so the
// light needs an object of its own first.
Brick litBrick() {
    Brick brick = test::makeBrick(-5, 0, 6, 2, 3, 2, 0);
    brick.type = 1; // "2x2 Round"
    brick.color = {10, 20, 30, 40};
    brick.material = 7;
    brick.owner = 3;
    brick.print = 1; // "Letters/A"
    auto attachments = std::make_shared<bricks::BrickAttachments>();
    attachments->hasLight = true;
    attachments->color = {1.0f, 0.5f, 0.25f};
    attachments->brightness = 80;
    attachments->coronaWidth = 0.5f;
    attachments->direction = {0, -1, 0};
    attachments->offset = {0, 0, 1};
    attachments->blinkStrength = 1;
    brick.attachments() = attachments;
    return brick;
}

TEST(BrickSaves, WriterReproducesGeneratedFiles) {
    Catalogues c;
    Brick one = oneBrick();
    Brick lit = litBrick();

    // One info object serves both files: the first is written while picture is still empty, then
    // name, time and picture are replaced. The times are fixed, since the bytes could not match a
    // stored file if they held the current time.
    QvlSaveInfo info;
    info.name = "One";
    info.time = 1700000000;
    ByteWriter writer;
    writeQvlBricks(writer, {&one}, &c.types, &c.prints, false, &info);
    EXPECT_EQ(writer.data(), fixture("one_brick_v6.qvl"));

    info.name = "Mixed";
    info.time = 1;
    // Four bytes long, which the size checks on mixed_v6.qvl in other tests count on.
    info.picture = std::string("\xff\xd8\xff\xd9", 4);
    ByteWriter mixed;
    writeQvlBricks(mixed, {&one, &lit}, &c.types, &c.prints, false, &info);
    EXPECT_EQ(mixed.data(), fixture("mixed_v6.qvl"));
}

TEST(BrickSaves, ReadsOneBrickAndInfo) {
    Catalogues c;
    test::CollectedBricks out;
    QvlSaveInfo info;
    QvlReadResult result = readAll(fixture("mixed_v6.qvl"), c, out, &info);
    EXPECT_TRUE(result.versionKnown);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(info.name, "Mixed");
    EXPECT_EQ(info.time, 1u);
    EXPECT_EQ(info.brickCount, 2u);
    EXPECT_EQ(info.picture.size(), 4u);
    // The checks below index both bricks, so a wrong count has to end the test here.
    ASSERT_EQ(out.bricks.size(), 2u);

    Brick const& one = out.bricks[0];
    EXPECT_EQ(std::tie(one.x, one.y, one.z), std::make_tuple(3, 2, -4));
    EXPECT_EQ(std::tie(one.width, one.height, one.length, one.angle), std::make_tuple(2, 3, 4, 1));
    EXPECT_EQ(one.color, glm::u8vec4(200, 100, 50, 255));
    EXPECT_EQ(one.material, 4);
    EXPECT_EQ(one.owner, -1) << "owners in a file never come back";
    EXPECT_EQ(one.name(), "door");
    EXPECT_TRUE(one.colliding);
    EXPECT_EQ(one.attachments(), nullptr);

    Brick const& lit = out.bricks[1];
    EXPECT_EQ(lit.type, 1);
    EXPECT_EQ(std::tie(lit.x, lit.y, lit.z), std::make_tuple(-5, 0, 6));
    EXPECT_EQ(lit.print, 1);
    EXPECT_TRUE(lit.colliding);
    ASSERT_NE(lit.attachments(), nullptr);
    EXPECT_TRUE(lit.attachments()->hasLight);
    EXPECT_FLOAT_EQ(lit.attachments()->brightness, 80);
    EXPECT_FLOAT_EQ(lit.attachments()->offset.z, 1);
}

// Each older version: one basic and one special brick, with what that version carries.
TEST(BrickSaves, ReadsEveryVersion) {
    Catalogues c;
    for (int version = 0; version <= 5; version++) {
        SCOPED_TRACE("version " + std::to_string(version));
        test::CollectedBricks out;
        QvlSaveInfo info;
        // Set beforehand to show that the reader leaves the name alone when a file has none. The
        // brick count is still filled in for every version.
        info.name = "kept";
        QvlReadResult result = readAll(fixture("version" + std::to_string(version) + ".qvl"), c, out, &info);
        EXPECT_TRUE(result.versionKnown);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(info.name, "kept") << "older versions have no info block";
        EXPECT_EQ(info.brickCount, 2u);
        ASSERT_EQ(out.bricks.size(), 2u);
        Brick const& basic = out.bricks[0];
        Brick const& special = out.bricks[1];
        EXPECT_EQ(std::tie(basic.x, basic.y, basic.z, basic.width, basic.height, basic.length),
                  std::make_tuple(0, 0, 0, 1, 3, 2));
        EXPECT_EQ(std::tie(special.x, special.y, special.z, special.angle, special.type),
                  std::make_tuple(10, 3, 10, 2, 1));
        // The comparison counts as 0 or 1: versions 0 and 1 give 10 - 0 = 10, versions 2 to 5 give
        // 10 - 3 = 7.
        EXPECT_EQ(basic.material, 10 - 3 * (version >= 2)) << "old 7 is rainbow (10), new 7 glow";
        EXPECT_EQ(special.material, version <= 1 ? 1 : 3) << "old 235 is undulo";
        EXPECT_EQ(basic.name(), version == 0 ? "" : "b" + std::to_string(version));
        // Version 0 is the only one whose special brick comes back colliding; it is also the only
        // one whose basic brick has no name.
        EXPECT_EQ(special.colliding, version == 0);
        // Versions 2 and 3 give no print although version 1 does, so this is not a simple "from
        // version N on" rule.
        bool printed = version == 1 || version >= 4;
        EXPECT_EQ(special.print, printed ? 1 : 0);
        bool lit = version >= 2;
        // This must stop the test on a mismatch, since the block below follows the pointer.
        ASSERT_EQ(special.attachments() != nullptr, lit);
        if (lit) {
            EXPECT_TRUE(special.attachments()->hasLight);
            // Older records have no blink strength; it reads as the default, no weakening.
            EXPECT_FLOAT_EQ(special.attachments()->blinkStrength, 1.0f);
            EXPECT_EQ(special.attachments()->vehicleSpawn, version == 5 ? "Jeep" : "");
            EXPECT_EQ(special.attachments()->shadows, version != 5);
        }
    }
}

TEST(BrickSaves, DamagedFilesReportHowFarTheyCame) {
    Catalogues c;
    // The columns separate three outcomes. An unknown version yields no bricks at all. A file that
    // breaks off is known but not complete, and keeps the bricks read before that point. A record
    // that is invalid or of a missing type is only skipped and counted: invalid_records_v6.qvl
    // gives 2 bricks and 5 skipped ones and still counts as complete.
    struct Case {
        char const* file;
        bool versionKnown;
        bool complete;
        size_t bricks;
        int invalid;
        int missingType;
    } const cases[] = {
        {"truncated_v6.qvl", true, false, 1, 0, 0},    {"magic_low.qvl", false, false, 0, 0, 0},
        {"magic_high.qvl", false, false, 0, 0, 0},     {"invalid_records_v6.qvl", true, true, 2, 5, 0},
        {"missing_types_v6.qvl", true, true, 1, 0, 2}, {"picture_too_long_v6.qvl", true, false, 0, 0, 0},
        {"huge_counts_v6.qvl", true, false, 0, 0, 0},  {"huge_group_v6.qvl", true, false, 1, 0, 0},
    };
    for (Case const& item : cases) {
        SCOPED_TRACE(item.file);
        test::CollectedBricks out;
        QvlReadResult result = readAll(fixture(item.file), c, out);
        EXPECT_EQ(result.versionKnown, item.versionKnown);
        EXPECT_EQ(result.complete, item.complete);
        EXPECT_EQ(out.bricks.size(), item.bricks);
        EXPECT_EQ(result.skippedInvalid, item.invalid);
        EXPECT_EQ(result.skippedMissingType, item.missingType);
    }

    test::CollectedBricks out;
    QvlReadResult missing = readAll(fixture("missing_types_v6.qvl"), c, out);
    // The map names the types that the catalogue lacks, even one called "Unused". Its values are 0
    // here although two bricks were skipped; that total is in skippedMissingType.
    EXPECT_EQ(missing.missingTypeNames, (std::map<std::string, int>{{"Nope", 0}, {"Unused", 0}}));

    // The accepted invalid-file bricks sit exactly at the coordinate limit.
    test::CollectedBricks edge;
    readAll(fixture("invalid_records_v6.qvl"), c, edge);
    ASSERT_EQ(edge.bricks.size(), 2u);
    // The limits are not symmetric: 40000 upwards, -40001 downwards.
    EXPECT_EQ(edge.bricks[0].x, 40000);
    EXPECT_EQ(edge.bricks[1].z, -40001);
}

TEST(BrickSaves, WriterEdgeCases) {
    Catalogues c;
    ByteWriter empty;
    // With no bricks and no info, null catalogues are accepted, and the 37 bytes are what any such
    // empty save costs.
    writeQvlBricks(empty, {}, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(empty.size(), 37u);

    // Long names are cut to 255 bytes; a too-large picture is stored as none.
    Brick named = test::makeBrick(0, 0, 0);
    named.name() = std::string(300, 'n');
    QvlSaveInfo info;
    info.name = std::string(300, 's');
    // One byte over the limit. A name stays useful when shortened, but a picture cut in the middle
    // would not, so it is dropped whole.
    info.picture = std::string(maxSavePictureBytes + 1, 'p');
    ByteWriter writer;
    writeQvlBricks(writer, {&named}, &c.types, nullptr, false, &info);
    test::CollectedBricks out;
    QvlSaveInfo readBack;
    readAll(writer.data(), c, out, &readBack);
    EXPECT_EQ(readBack.name, std::string(255, 's'));
    EXPECT_TRUE(readBack.picture.empty());
    ASSERT_EQ(out.bricks.size(), 1u);
    EXPECT_EQ(out.bricks[0].name(), std::string(255, 'n'));

    // A plain brick's record is 29 bytes.
    Brick plain = test::makeBrick(1, 2, 3);
    ByteWriter single, none;
    writeQvlBricks(single, {&plain}, nullptr, nullptr, true, nullptr);
    writeQvlBricks(none, {}, nullptr, nullptr, true, nullptr);
    // Subtracting the empty save removes everything that does not belong to the brick, which
    // leaves the size of its record alone.
    EXPECT_EQ(single.size() - none.size(), 29u);

    // A special brick whose type the writer's catalogue lacks comes back as a basic brick.
    Brick unknown = test::makeBrick(0, 0, 0, 3, 6, 4);
    // 40 lies outside the test catalogue, so there is no type name to store. The brick keeps its
    // place and its own size of 3x6x4 instead of being lost.
    unknown.type = 40;
    ByteWriter lost;
    writeQvlBricks(lost, {&unknown}, &c.types, nullptr, false, nullptr);
    test::CollectedBricks basic;
    readAll(lost.data(), c, basic);
    ASSERT_EQ(basic.bricks.size(), 1u);
    EXPECT_EQ(basic.bricks[0].type, 0);
    EXPECT_EQ(std::tie(basic.bricks[0].width, basic.bricks[0].height, basic.bricks[0].length),
              std::make_tuple(3, 6, 4));
}

TEST(BrickSaves, RoundTripKeepsPositionsAndAttachments) {
    Catalogues c;
    std::vector<Brick> bricks;
    // Both ends of the 16-bit range and the largest size that fits a byte, at each of the four
    // angles.
    for (int angle = 0; angle < 4; angle++)
        bricks.push_back(test::makeBrick(-32768, 0, 32767, 255, 255, 255, angle));
    // Negative coordinates, odd sizes and unequal sides at angle 3: rounding the wrong way or
    // mixing up width and length would move this brick.
    bricks.push_back(test::makeBrick(-7, -3, 11, 1, 1, 3, 3));
    Brick fancy = test::makeBrick(5, 5, 5, 2, 3, 2, 1);
    fancy.type = 2;
    auto attachments = std::make_shared<bricks::BrickAttachments>();
    attachments->musicSound = "Ambience";
    attachments->emitterType = "Fire";
    attachments->hasWheel = true;
    // A negative force shows that the sign is kept.
    attachments->wheel.engineForce = -300;
    attachments->hasSteering = true;
    attachments->steering.realisticCenterOfMass = true;
    attachments->hasHorn = true;
    attachments->hornSound = "Honk";
    attachments->vehicleSpawn = "Jeep";
    attachments->itemSpawn = "Sword";
    fancy.attachments() = attachments;
    fancy.colliding = false;
    // Added last, because the attachment checks at the end find it with back().
    bricks.push_back(fancy);

    std::vector<Brick const*> list;
    // The pointers are collected after the last push_back, since a growing vector would move the
    // bricks they point to.
    for (Brick const& brick : bricks)
        list.push_back(&brick);
    ByteWriter writer;
    writeQvlBricks(writer, list, &c.types, &c.prints, false, nullptr);
    test::CollectedBricks out;
    QvlReadResult result = readAll(writer.data(), c, out);
    ASSERT_TRUE(result.complete);
    ASSERT_EQ(out.bricks.size(), bricks.size());
    for (size_t i = 0; i < bricks.size(); i++) {
        SCOPED_TRACE(i);
        Brick const& a = bricks[i];
        Brick const& b = out.bricks[i];
        // Position, angle, type and collision are compared for every brick; attachments are
        // checked only for the last one.
        EXPECT_EQ(std::tie(a.x, a.y, a.z, a.angle, a.type, a.colliding),
                  std::tie(b.x, b.y, b.z, b.angle, b.type, b.colliding));
    }
    auto const& back = *out.bricks.back().attachments();
    EXPECT_EQ(back.musicSound, "Ambience");
    EXPECT_EQ(back.emitterType, "Fire");
    EXPECT_FLOAT_EQ(back.wheel.engineForce, -300);
    EXPECT_TRUE(back.steering.realisticCenterOfMass);
    EXPECT_EQ(back.hornSound, "Honk");
    EXPECT_EQ(back.vehicleSpawn, "Jeep");
    EXPECT_EQ(back.itemSpawn, "Sword");
}

// Every prefix of a real file ends the reading cleanly, never reads past it, and hands over
// only whole bricks.
TEST(BrickSaves, EveryTruncationStopsCleanly) {
    Catalogues c;
    std::string bytes = fixture("mixed_v6.qvl");
    // Lengths run from 0 to one byte short of the whole file, as the full length would be
    // complete.
    for (size_t length = 0; length < bytes.size(); length++) {
        // The prefix is copied instead of viewed inside bytes, so a read past its end leaves the
        // string and a memory checker can notice it, where a view would quietly find the rest of
        // the file.
        std::string cut = bytes.substr(0, length);
        test::CollectedBricks out;
        QvlReadResult result = readAll(cut, c, out);
        EXPECT_FALSE(result.complete) << length;
        // The file holds two bricks and every prefix lacks at least its last byte, so the second
        // brick can never be whole.
        EXPECT_LE(out.bricks.size(), 1u);
    }
}

} // namespace
} // namespace qvl::saves
