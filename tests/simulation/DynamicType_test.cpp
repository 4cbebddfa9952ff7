/*
 * Checks how a dynamic type is built on the server, turned into a packet and rebuilt on a client.
 * The usual path is serverSideLoad, then item fields where needed, then createTypePacket, whose
 * bytes go, whole or altered, into loadFromPacket on a fresh DynamicType. A true result there
 * means the packet was refused; false means the type loaded, perhaps with a cube or repaired
 * values. The last tests leave packets aside and look at how scales are repaired.
 */
#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "simulation/DynamicType.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::simulation {
namespace {

using test::bytesOf;

class DynamicTypeTest : public ::testing::Test {
protected:
    // Model paths are relative to the game folder, so it has to be the working directory before a
    // test body loads a type.
    qvl::test::ScopedCurrentPath cwd{qvl::test::sourceDir() / "game"};
};

TEST_F(DynamicTypeTest, MissingModelFallsBackToTheCubeOnBothSides) {
    qvl::test::LogCapture log;
    DynamicType server;
    server.serverSideLoad("Assets/nothing/here.txt", 3, glm::vec3(1.0f));
    EXPECT_TRUE(log.contains("Falling back to a cube for Assets/nothing/here.txt")) << log.dump();
    ASSERT_TRUE(server.loaded);
    // The type takes the cube's own path, not the one asked for, so the packet names the model
    // that the server really uses.
    EXPECT_EQ(server.model->path, DynamicType::cubeModelPath);
    std::string packet = server.createTypePacket();
    size_t pathLength = std::string(DynamicType::cubeModelPath).size();
    EXPECT_EQ(packet.size(), 21 + pathLength);
    EXPECT_EQ(packet[0], 2);
    EXPECT_EQ(packet[1], 1);
    EXPECT_EQ(packet.substr(7, pathLength), DynamicType::cubeModelPath);

    // A client told about a model it lacks, or one outside the game folder, shows the cube.
    for (std::string path : {"Assets/missing/model.txt", "../../etc/passwd"}) {
        std::string forged = packet;
        // Byte 6 holds the path length and the path follows, so both are replaced together: the
        // packet stays well formed and only the path is at fault.
        forged.replace(6, 1 + pathLength, std::string(1, char(path.size())) + path);
        DynamicType client;
        std::string popup;
        EXPECT_FALSE(client.loadFromPacket(bytesOf(forged), nullptr, popup));
        EXPECT_EQ(popup, "Failed to load model: " + path + ", showing a cube in its place. Check error log.");
        EXPECT_TRUE(client.loaded);
        EXPECT_EQ(client.model->path, DynamicType::cubeModelPath);
        EXPECT_EQ(client.typeID, 3u);
    }
}

TEST_F(DynamicTypeTest, ShortPacketsAreRefused) {
    DynamicType server;
    server.serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    std::string packet = server.createTypePacket();
    std::string seven = packet.substr(0, 7);
    std::string longPath = packet;
    longPath[6] = char(200);
    // Three ways to be short: a cut right after the length byte, a path length of 200 that runs
    // past the end, and two bytes missing from the tail.
    for (std::string const& bad : {seven, longPath, packet.substr(0, packet.size() - 2)}) {
        DynamicType client;
        std::string popup;
        EXPECT_TRUE(client.loadFromPacket(bytesOf(bad), nullptr, popup)) << bad.size();
        EXPECT_EQ(popup, "Packet too short to load DynamicType");
        EXPECT_FALSE(client.loaded);
        EXPECT_FALSE(client.model);
    }
}

TEST_F(DynamicTypeTest, ItemTypeRoundTripsAndRepairsItsGrip) {
    DynamicType server;
    server.serverSideLoad(DynamicType::cubeModelPath, 7, glm::vec3(2.0f));
    server.isItem = true;
    server.uiName = "Hammer";
    server.scriptName = "hammer";
    server.gripOffset = glm::vec3(0.1f, 0.2f, 0.3f);
    graphics::Animation swing;
    swing.name = "swing";
    swing.start = 1;
    swing.end = 5;
    server.model->addAnimation(swing, -1);
    std::string packet = server.createTypePacket();

    DynamicType client;
    std::string popup;
    ASSERT_FALSE(client.loadFromPacket(bytesOf(packet), nullptr, popup));
    EXPECT_TRUE(popup.empty()) << popup;
    EXPECT_TRUE(client.isItem);
    EXPECT_EQ(client.uiName, "Hammer");
    EXPECT_EQ(client.iconPath, "");
    EXPECT_EQ(client.scriptName, "hammer");
    EXPECT_EQ(client.gripOffset, glm::vec3(0.1f, 0.2f, 0.3f));
    ASSERT_EQ(client.model->animations.size(), 1u);
    EXPECT_EQ(client.model->animations[0].name, "swing");
    EXPECT_EQ(client.model->animations[0].id, 0);
    EXPECT_EQ(client.model->scale, glm::vec3(2.0f));

    // The transmitted index is ignored: the position in the packet is the id.
    std::string renumbered = packet;
    // With a path of n bytes the first animation entry starts at 20 + n, and its first byte is the
    // transmitted index.
    size_t entry = 20 + std::string(DynamicType::cubeModelPath).size();
    renumbered[entry] = char(77);
    DynamicType second;
    ASSERT_FALSE(second.loadFromPacket(bytesOf(renumbered), nullptr, popup));
    EXPECT_EQ(second.model->animations[0].id, 0);

    // A zero grip rotation becomes the identity; a grip cut short keeps the defaults.
    std::string zeroRotation = packet;
    // The grip rotation is the last 16 bytes, four floats. A quaternion of length zero can't be
    // normalised, so it needs a replacement.
    std::fill(zeroRotation.end() - 16, zeroRotation.end(), '\0');
    DynamicType third;
    ASSERT_FALSE(third.loadFromPacket(bytesOf(zeroRotation), nullptr, popup));
    EXPECT_EQ(third.gripRotation, glm::quat(1, 0, 0, 0));
    DynamicType fourth;
    // Only the last byte of the rotation is missing, yet the intact offset is dropped too: the
    // grip is taken whole or not at all, and the item still loads.
    ASSERT_FALSE(fourth.loadFromPacket(bytesOf(packet.substr(0, packet.size() - 1)), nullptr, popup));
    EXPECT_TRUE(fourth.isItem);
    EXPECT_EQ(fourth.gripOffset, glm::vec3(0.0f));
}

// An item's icon path comes from the server: one that leaves the game folder is dropped with
// one error line, one inside it is kept.
TEST_F(DynamicTypeTest, IconPathsLeavingTheGameFolderAreRefused) {
    struct Case {
        char const* icon;
        char const* kept;
    };
    // Add-ons/../../outside.png goes down one folder and up two, so a check of how the path begins
    // would let it through.
    for (Case c : {Case{"Add-ons/Item_Hammer/icon.png", "Add-ons/Item_Hammer/icon.png"}, Case{"../outside.png", ""},
                   Case{"Add-ons/../../outside.png", ""}, Case{"/etc/passwd", ""}}) {
        DynamicType server;
        server.serverSideLoad(DynamicType::cubeModelPath, 1, glm::vec3(1.0f));
        server.isItem = true;
        server.iconPath = c.icon;
        DynamicType client;
        std::string popup;
        qvl::test::LogCapture log;
        ASSERT_FALSE(client.loadFromPacket(bytesOf(server.createTypePacket()), nullptr, popup)) << c.icon;
        EXPECT_EQ(client.iconPath, c.kept) << c.icon;
        EXPECT_EQ(log.errors().size(), std::string(c.kept).empty() ? 1u : 0u) << c.icon << log.dump();
    }
}

TEST(DynamicTypeScale, CubeMissingUsesTheScale) {
    qvl::test::TempDir empty;
    qvl::test::ScopedCurrentPath cwd(empty.path());
    qvl::test::LogCapture log;
    DynamicType type;
    type.serverSideLoad("Assets/cube/cube.txt", 0, glm::vec3(2.0f, -4.0f, 0.05f));
    // Half extents are half the scale: 2 gives 1, and -4 gives 2 once its sign is dropped. For z,
    // 0.05 would give 0.025, but the expected 0.05 shows a lower limit for thin boxes.
    btVector3 half = type.collisionBox->getHalfExtentsWithMargin();
    EXPECT_NEAR(half.x(), 1.0f, 1e-5f);
    EXPECT_NEAR(half.y(), 2.0f, 1e-5f);
    EXPECT_NEAR(half.z(), 0.05f, 1e-5f);
    EXPECT_TRUE(log.contains("negative scale")) << log.dump();
}

TEST(DynamicTypeScale, ScalesAreMadeSafeBeforeBullet) {
    qvl::test::LogCapture log;
    // NaN and infinity become 1 and -2 becomes 2, with one error line for each repaired component.
    // The count stays at 3 after the second call because a usable scale passes silently.
    EXPECT_EQ(sanitizeScale({NAN, -2.0f, INFINITY}, "test"), glm::vec3(1.0f, 2.0f, 1.0f));
    EXPECT_EQ(log.errors().size(), 3u);
    EXPECT_EQ(sanitizeScale({0.5f, 1, 3}, "test"), glm::vec3(0.5f, 1, 3));
    EXPECT_EQ(log.errors().size(), 3u);
}

} // namespace
} // namespace qvl::simulation
