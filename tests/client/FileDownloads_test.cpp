// The files a server sends in pieces, as the client joins and writes them: a vehicle's file
// (packet 37) and an admin's brick save (packet 46), from hand-made packets.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "bricks/Brick.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/BrickSaveDataPacket.h"
#include "client/packets/VehicleSaveDataPacket.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/BrickSaveMenu.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

class FileDownloads : public ::testing::Test {
protected:
    // Tests start in game, where a piece is applied at once; those that check waiting set the
    // stage to loading themselves.
    FileDownloads() {
        programData.userInterface = std::make_shared<ui::UserInterface>(false);
        arguments.connectionStage = ConnectionStage::inGame;
    }
    // The header takes 13 bytes: one for the type and four each for id, total and offset. The data
    // follows without a length of its own, so 1100 bytes of data make a packet of 1113. Total and
    // offset are written as given, which lets a test send values that contradict the data.
    static std::string piece(uint8_t type, uint32_t id, uint32_t total, uint32_t offset, std::string const& data) {
        ByteWriter out;
        out.writeU8(type);
        out.writeU32(id);
        out.writeU32(total);
        out.writeU32(offset);
        out.writeBytes(data.data(), data.size());
        return out.data();
    }
    // True when the packet was finished with, false when it waits.
    template <typename Packet>
    bool apply(std::string const& bytes) {
        // ENet copies the bytes here, as the flags do not tell it otherwise. The packet object
        // lasts for this call only, so a piece that was told to wait must be sent again by the
        // test.
        Packet packet(10000, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        return packet.applyPacket(programData, simulation, arguments);
    }
    bool vehiclePiece(uint32_t total, uint32_t offset, std::string const& data, uint32_t id = 5) {
        return apply<VehicleSaveDataPacket>(piece(wireId(ServerPacketId::vehicleSaveData), id, total, offset, data));
    }
    bool savePiece(uint32_t total, uint32_t offset, std::string const& data, uint32_t id = 9) {
        return apply<BrickSaveDataPacket>(piece(wireId(ServerPacketId::brickSaveData), id, total, offset, data));
    }
    void askForVehicle(uint32_t id = 5) {
        // The reference is to the record in the map, created if absent. Assigning a fresh one
        // drops the bytes of an earlier request, as the tests that ask twice rely on.
        auto& pending = simulation.pendingVehicleSaves[id];
        pending = Simulation::PendingVehicleSave();
        pending.path = "Saves/Vehicles/mycar.qvl";
    }
    // The id is fixed at 9, the default of savePiece. An empty picture means the save is written
    // just as it was sent.
    void askForSave(std::string const& picture = {}) {
        auto& pending = simulation.pendingBrickSaves[9];
        pending = Simulation::PendingBrickSave();
        pending.path = "Saves/w.qvl";
        pending.picture = picture;
    }
    // The vehicle file in its three pieces of 1100, 1100 and 100 bytes.
    void sendCar(std::string const& file) {
        // Offsets must rise, since each piece has to begin where the held bytes end. At 2200
        // substr stops at the end of the file and yields the last 100 bytes.
        for (uint32_t offset : {0u, 1100u, 2200u})
            EXPECT_TRUE(vehiclePiece(2300, offset, file.substr(offset, 1100)));
    }
    // The letters repeat every 26 bytes and 1100 is no multiple of 26, so the pieces begin with
    // 'a', 'i' and 'q'. Pieces joined in the wrong order would therefore not compare equal.
    static std::string car() {
        std::string file;
        for (int index = 0; index < 2300; index++)
            file += static_cast<char>('a' + index % 26);
        return file;
    }
    // A save of three bricks by Ann, as a server writes it.
    static std::string save() {
        // The list has its full size from the start, because the pointers collected below would
        // dangle if it grew.
        std::vector<bricks::Brick> list(3);
        std::vector<bricks::Brick const*> pointers;
        for (size_t index = 0; index < list.size(); index++) {
            // The bricks stand at x 0, 2 and 4 with a width of 1, so they do not overlap.
            list[index].x = static_cast<int>(index) * 2;
            list[index].width = list[index].length = 1;
            list[index].height = 3;
            pointers.push_back(&list[index]);
        }
        saves::QvlSaveInfo info;
        info.name = "Ann";
        info.time = 1700000000;
        ByteWriter out;
        saves::writeQvlBricks(out, pointers, nullptr, nullptr, false, &info);
        return out.data();
    }
    std::vector<std::string> prints() const { return programData.userInterface->shownPrints(0); }
    // Gives "none" when no such text is shown, which lets a test assert that a message did not
    // appear, and "?" for a colour that is neither of the two expected.
    std::string colourOf(std::string const& text) const {
        float r = 0, g = 0, b = 0;
        if (!programData.userInterface->centerPrintColor(text, r, g, b))
            return "none";
        return r == 1 && g == 1 && b == 1 ? "white" : r == 1 && g == 0.4f && b == 0.4f ? "red" : "?";
    }
    // The order of a directory iterator is unspecified, so comparing with a list is dependable
    // only for a single entry. A missing folder throws.
    std::vector<std::string> folderEntries(fs::path const& folder) const {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(game / folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The order of these members matters: `inGame` takes its path from `game`, so the folder must
    // be constructed first, and it is also destroyed last. The relative "Saves/" paths in the
    // tests resolve inside it.
    qvl::test::TempDir game;
    qvl::test::ScopedCurrentPath inGame{game.path()};
    qvl::test::LogCapture log;
    ClientProgramData programData;
    Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
};

TEST_F(FileDownloads, AVehiclesPiecesMakeItsFileOnceAllCame) {
    programData.vehicleLoader = std::make_shared<ui::VehicleLoader>();
    askForVehicle();
    std::string file = car();
    // Before the world is loaded a piece waits.
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(vehiclePiece(2300, 0, file.substr(0, 1100)));
    arguments.connectionStage = ConnectionStage::inGame;
    EXPECT_TRUE(vehiclePiece(2300, 0, file.substr(0, 1100)));
    EXPECT_TRUE(vehiclePiece(2300, 1100, file.substr(1100, 1100)));
    // With 2200 of 2300 bytes held, nothing may be on disk yet.
    EXPECT_FALSE(fs::exists(game / "Saves/Vehicles/mycar.qvl"));
    EXPECT_TRUE(vehiclePiece(2300, 2200, file.substr(2200)));
    EXPECT_EQ(qvl::test::readFile(game / "Saves/Vehicles/mycar.qvl"), file);
    EXPECT_TRUE(log.has("Saved a vehicle to Saves/Vehicles/mycar.qvl")) << log.dump();
    EXPECT_EQ(colourOf("Saved to Saves/Vehicles/mycar.qvl"), "white");
    EXPECT_TRUE(simulation.pendingVehicleSaves.empty());
    EXPECT_EQ(programData.vehicleLoader->names, std::vector<std::string>{"mycar"}) << "the list is read again";
    // A packet of 12 bytes, or one for no record, is dropped.
    EXPECT_TRUE(
        apply<VehicleSaveDataPacket>(piece(wireId(ServerPacketId::vehicleSaveData), 5, 1, 0, "").substr(0, 12)));
    // The finished download removed its record, so this complete one-byte file has nowhere to go.
    // Had the record stayed, "x" would replace the car, which the next check would show.
    EXPECT_TRUE(vehiclePiece(1, 0, "x"));
    EXPECT_EQ(qvl::test::readFile(game / "Saves/Vehicles/mycar.qvl"), file);
}

TEST_F(FileDownloads, OutOfOrderPiecesAreDroppedAndAFirstPieceStartsOver) {
    std::string file = car();
    // It has the same size as the car, so only the content can tell which answer ended up in the
    // file.
    std::string other(2300, 'z');
    // Asking again empties the record: the earlier answer's later piece is dropped, its first
    // piece starts over.
    askForVehicle();
    EXPECT_TRUE(vehiclePiece(2300, 0, other.substr(0, 1100)));
    askForVehicle();
    EXPECT_TRUE(vehiclePiece(2300, 1100, other.substr(1100, 1100)));
    // at() throws if the record is gone, so this also shows that a dropped piece leaves the
    // request open.
    EXPECT_TRUE(simulation.pendingVehicleSaves.at(5).bytes.empty());
    sendCar(file);
    EXPECT_EQ(qvl::test::readFile(game / "Saves/Vehicles/mycar.qvl"), file);

    // A piece at 1100 for an empty record is dropped, and nothing is written after it.
    fs::remove(game / "Saves/Vehicles/mycar.qvl");
    askForVehicle();
    EXPECT_TRUE(vehiclePiece(2300, 1100, file.substr(1100, 1100)));
    // Still dropped: the record holds 0 bytes, and 2200 is neither 0 nor that count.
    EXPECT_TRUE(vehiclePiece(2300, 2200, file.substr(2200)));
    EXPECT_FALSE(fs::exists(game / "Saves/Vehicles/mycar.qvl"));
    EXPECT_EQ(simulation.pendingVehicleSaves.count(5), 1u);
}

TEST_F(FileDownloads, AHostileServersPiecesEndTheRecordWithOneError) {
    struct Case {
        char const* name;
        std::vector<std::string> packets;
    };
    std::string file = car();
    // The totals lie one byte past their limits: 8 * 1024 * 1024 + 1 is 8388609. In the third case
    // the total stays 2300, but 1100 held bytes plus a piece of 2300 make 3400.
    std::vector<Case> const cases = {
        {"a total above 8 MiB", {piece(wireId(ServerPacketId::vehicleSaveData), 5, 8388609, 0, file.substr(0, 1100))}},
        {"a total that changes",
         {piece(wireId(ServerPacketId::vehicleSaveData), 5, 2300, 0, file.substr(0, 1100)),
          piece(wireId(ServerPacketId::vehicleSaveData), 5, 3400, 1100, file.substr(1100, 1100))}},
        {"a piece passing its total",
         {piece(wireId(ServerPacketId::vehicleSaveData), 5, 2300, 0, file.substr(0, 1100)),
          piece(wireId(ServerPacketId::vehicleSaveData), 5, 2300, 1100, file)}},
        {"a save's total above 1 GiB",
         {piece(wireId(ServerPacketId::brickSaveData), 9, (1u << 30) + 1, 0, file.substr(0, 1100))}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are renewed for each case, since the case before has ended one of them.
        askForVehicle();
        askForSave();
        log.clear();
        for (std::string const& packet : c.packets)
            EXPECT_TRUE(packet[0] == wireId(ServerPacketId::vehicleSaveData) ? apply<VehicleSaveDataPacket>(packet)
                                                                             : apply<BrickSaveDataPacket>(packet));
        // The first byte of a packet is its type, so it tells which record and which path the case
        // is about.
        bool vehicle = c.packets[0][0] == wireId(ServerPacketId::vehicleSaveData);
        EXPECT_EQ(vehicle ? simulation.pendingVehicleSaves.count(5) : simulation.pendingBrickSaves.count(9), 0u);
        // This has to be an ASSERT, because the next line reads the first error.
        ASSERT_EQ(log.errors().size(), 1u) << log.dump();
        EXPECT_NE(log.errors()[0].find(vehicle ? "Saves/Vehicles/mycar.qvl" : "Saves/w.qvl"), std::string::npos);
        // Not even the folder may be made for a refused download.
        EXPECT_FALSE(fs::exists(game / "Saves"));
    }
}

TEST_F(FileDownloads, AFailedWriteKeepsTheOldFileAndSaysSo) {
    qvl::test::writeFile(game / "Saves/Vehicles/mycar.qvl", "the old car");
    programData.vehicleLoader = std::make_shared<ui::VehicleLoader>();
    askForVehicle();
    {
        // The limit is below the car's 2300 bytes, so the write fails, and its block ends before
        // the checks. The pieces still count as finished with: a failed write does not make the
        // last one wait.
        qvl::test::FileSizeLimit limit(1000);
        sendCar(car());
    }
    EXPECT_EQ(qvl::test::readFile(game / "Saves/Vehicles/mycar.qvl"), "the old car");
    // No partial or temporary file may remain beside the old one.
    EXPECT_EQ(folderEntries("Saves/Vehicles"), std::vector<std::string>{"mycar.qvl"});
    EXPECT_EQ(colourOf("Couldn't write Saves/Vehicles/mycar.qvl"), "red");
    EXPECT_EQ(colourOf("Saved to Saves/Vehicles/mycar.qvl"), "none");
    EXPECT_TRUE(log.has("Couldn't write Saves/Vehicles/mycar.qvl")) << log.dump();
    EXPECT_TRUE(simulation.pendingVehicleSaves.empty());
    EXPECT_EQ(programData.vehicleLoader->names, std::vector<std::string>{"mycar"}) << "the list is read again";
}

TEST_F(FileDownloads, AFailedBrickSaveWriteKeepsTheOldSaveAndStillRefreshesTheWindow) {
    std::string old = save();
    qvl::test::writeFile(game / "Saves/w.qvl", old);
    // A window made without a graphics context lists
    // without pictures; it has not read the folder yet.
    programData.brickSaveMenu = std::make_shared<ui::BrickSaveMenu>(nullptr, nullptr);
    askForSave();
    {
        qvl::test::FileSizeLimit limit(100);
        // The save sent is identical to the one on disk, so the content check below catches a
        // damaged file but not a write that succeeded; the red message shows that it failed.
        EXPECT_TRUE(savePiece(static_cast<uint32_t>(old.size()), 0, old));
    }
    EXPECT_EQ(qvl::test::readFile(game / "Saves/w.qvl"), old);
    EXPECT_EQ(folderEntries("Saves"), std::vector<std::string>{"w.qvl"});
    EXPECT_EQ(colourOf("Couldn't write Saves/w.qvl"), "red");
    EXPECT_TRUE(log.has("Couldn't write Saves/w.qvl")) << log.dump();
    EXPECT_TRUE(simulation.pendingBrickSaves.empty());
    ASSERT_EQ(programData.brickSaveMenu->entries.size(), 1u) << "the list is read again";
    EXPECT_EQ(programData.brickSaveMenu->entries[0].fileName, "w.qvl");
}

TEST_F(FileDownloads, ABrickSaveIsWrittenWithThePlayersPicture) {
    std::string sent = save();
    // Without this guard the subtraction below would wrap around to a huge unsigned length.
    ASSERT_LT(sent.size(), 1100u);
    // The zero bytes bring the file to exactly one full piece, and the three bricks are still read
    // from it.
    std::string padded = sent + std::string(1100 - sent.size(), '\0');
    // 1100 bytes are one piece; the "Saves" folder is made; no picture keeps the bytes as sent.
    askForSave();
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(savePiece(1100, 0, padded)) << "held until the world is loaded";
    EXPECT_FALSE(fs::exists(game / "Saves"));
    arguments.connectionStage = ConnectionStage::inGame;
    EXPECT_TRUE(savePiece(1100, 0, padded));
    EXPECT_EQ(qvl::test::readFile(game / "Saves/w.qvl"), padded);
    EXPECT_TRUE(log.has("Saved 3 bricks to Saves/w.qvl")) << log.dump();
    EXPECT_EQ(colourOf("Saved 3 bricks to Saves/w.qvl"), "white");
    auto listed = saves::listBrickSaves(false);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].info.name, "Ann");

    // 1101 bytes are two; a piece at neither 0 nor the bytes held is ignored meanwhile.
    std::string jpeg = "\xFF\xD8\xFF\xE0 a small picture \xFF\xD9";
    askForSave(jpeg);
    std::string longer = padded + "x";
    EXPECT_TRUE(savePiece(1101, 0, longer.substr(0, 1100)));
    // 1100 bytes are held, so 1099 would overlap the last of them. The piece is finished with but
    // changes nothing.
    EXPECT_TRUE(savePiece(1101, 1099, "x"));
    EXPECT_EQ(simulation.pendingBrickSaves.at(9).bytes.size(), 1100u);
    // A piece at 0 starts the record over.
    EXPECT_TRUE(savePiece(1101, 0, longer.substr(0, 500)));
    EXPECT_EQ(simulation.pendingBrickSaves.at(9).bytes.size(), 500u);
    // Pieces need not be 1100 bytes long, only contiguous: 500 + 600 + 1 reaches the total of
    // 1101.
    EXPECT_TRUE(savePiece(1101, 500, longer.substr(500, 600)));
    EXPECT_TRUE(savePiece(1101, 1100, "x"));
    saves::QvlSaveInfo info;
    ASSERT_TRUE(saves::readQvlSaveInfo("Saves/w.qvl", info));
    EXPECT_EQ(info.picture, jpeg);
    EXPECT_EQ(info.brickCount, 3u);

    // A picture that does not fit leaves the save as sent, with an error.
    log.clear();
    // 262145 is 256 * 1024 + 1 bytes.
    askForSave(std::string(262145, 'p'));
    EXPECT_TRUE(savePiece(static_cast<uint32_t>(sent.size()), 0, sent));
    // The save with the picture from the step before is replaced whole; neither its picture nor
    // its padding remains.
    EXPECT_EQ(qvl::test::readFile(game / "Saves/w.qvl"), sent);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Couldn't put the picture into Saves/w.qvl"});

    // Bytes whose info cannot be read are still written, as "the bricks".
    askForSave();
    EXPECT_TRUE(savePiece(5, 0, "hello"));
    EXPECT_TRUE(log.has("Saved the bricks to Saves/w.qvl")) << log.dump();
}

} // namespace
} // namespace qvl::client
