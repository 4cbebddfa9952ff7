// Vehicle files over the game connection on a server loop in process: a vehicle's file sent to
// the player who asked in pieces, and a player's upload joined and placed where they can see it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "BotRequests.h"
#include "FileTransferSupport.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "saves/BrickSaves.h"
#include "server/ClientData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "server/VehicleSpawns.h"
#include "server/VehicleTransfer.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

using bot::Bot;

class VehicleTransfer : public FileTransfers {
protected:
    void SetUp() override {
        FileTransfers::SetUp();
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
    }
    // The car: a steering wheel, ten body bricks with three layers more on top (a file of more
    // than one piece) and four wheels, 10 plates up.
    std::shared_ptr<vehicles::Vehicle> buildCar() {
        std::vector<bricks::Brick> list{parts->brick(1, 13, 0, 1, 1, 1, 2, 1)};
        for (int index = 0; index < 10; index++)
            list.push_back(parts->brick(1, 12, index, 4, 1, 1));
        for (int y = 14; y < 17; y++)
            for (int index = 0; index < 10; index++)
                list.push_back(parts->brick(1, y, index, 4, 1, 1));
        for (int x : {0, 5})
            for (int z : {0, 8})
                list.push_back(parts->brick(x, 10, z, 1, 1, 1, 1));
        std::string message;
        auto car = server::buildVehicle(&loop->data(), nullptr, list, message, {});
        EXPECT_NE(car, nullptr) << message;
        return car;
    }
    Answer handle(std::vector<std::string> const& requests, bool upload, std::optional<size_t> from = {}) {
        return FileTransfers::handle(requests, upload ? vehicleUpload : vehicleSaveRequest, 37, from);
    }
    Answer upload(std::string const& file, glm::ivec3 placement, bool asVehicle = true, uint32_t id = 1) {
        return handle(bot::vehicleUploadRequests(id, asVehicle, file, placement), true);
    }
    // No vehicles, and a bound of two and a half cars for each player: the car's file and the
    // answers to an upload of it that fits and to one that would hold a third car.
    struct Bounded {
        std::string file, loaded, full;
    };
    Bounded boundAtTwoAndAHalfCars() {
        auto car = buildCar();
        if (!car)
            return {};
        size_t const bricksOfCar = car->bricks.size();
        Bounded bounded{server::makeVehicleSaveFile(&loop->data(), *car),
                        "Loaded a vehicle with " + std::to_string(bricksOfCar) + " bricks. 4000 white",
                        "Your vehicles would have " + std::to_string(3 * bricksOfCar) +
                            " bricks, but each player can have at most " + std::to_string(bricksOfCar * 5 / 2) +
                            " in vehicles here. Remove one of yours first. 4000 red"};
        loop->data().vehicles->clear();
        loop->data().vehicleBricksPerPlayer = bricksOfCar * 5 / 2;
        return bounded;
    }

    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

TEST_F(VehicleTransfer, AVehiclesFileGoesToThePlayerInPiecesOfElevenHundredBytes) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    std::string file = server::makeVehicleSaveFile(&loop->data(), *car);
    ASSERT_GT(file.size(), 0u);
    // Through the server's tick, as the client sends it.
    bot->sendRaw(bot::vehicleSaveRequest(car->getID()), 2);
    size_t expected = (file.size() + 1099) / 1100;
    ASSERT_TRUE(Bot::waitUntil([&] {
        return bot->received(wireId(ServerPacketId::vehicleSaveData)).size() >= expected;
    })) << bot->dump();
    std::string joined;
    auto pieces = bot->received(wireId(ServerPacketId::vehicleSaveData));
    ASSERT_EQ(pieces.size(), expected);
    for (size_t index = 0; index < pieces.size(); index++) {
        std::string const& bytes = pieces[index].bytes;
        ByteReader in(std::string_view(bytes).substr(1));
        EXPECT_EQ(in.readU32(), car->getID());
        EXPECT_EQ(in.readU32(), file.size());
        EXPECT_EQ(in.readU32(), index * 1100);
        EXPECT_EQ(pieces[index].bytes.size(), 13 + std::min<size_t>(1100, file.size() - index * 1100));
        joined += pieces[index].bytes.substr(13);
    }
    EXPECT_EQ(joined, file);
    bot->forgetRecord();

    // Within the second nothing comes; a request of 4 bytes never brings anything.
    nowMs += 999;
    EXPECT_TRUE(handle({bot::vehicleSaveRequest(car->getID())}, false).pieces.empty());
    nowMs += 1;
    EXPECT_TRUE(handle({bot::vehicleSaveRequest(car->getID()).substr(0, 4)}, false).pieces.empty());
    EXPECT_EQ(handle({bot::vehicleSaveRequest(car->getID())}, false).pieces.size(), expected);

    nowMs += 5000;
    Answer gone = handle({bot::vehicleSaveRequest(car->getID() + 1000)}, false);
    EXPECT_EQ(gone.prints, std::vector<std::string>{"That vehicle is gone. 3000 red"});
    car->modelTypeId = 0;
    Answer model = handle({bot::vehicleSaveRequest(car->getID())}, false);
    car->modelTypeId = vehicles::Vehicle::brickVehicle;
    EXPECT_EQ(model.prints,
              std::vector<std::string>{"That vehicle is a model, not bricks, so it can't be saved. 3000 red"});
    EXPECT_TRUE(model.pieces.empty());
}

TEST_F(VehicleTransfer, UploadsAreJoinedCheckedAndPlaced) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    std::string file = server::makeVehicleSaveFile(&loop->data(), *car);
    size_t bricksOfCar = car->bricks.size();
    loop->data().vehicles->clear();
    // Distances run from the body on the server, held at the origin; the camera the client
    // reports is far away and counts for nothing.
    auto body = player->controllers.front().target.lock();
    ASSERT_TRUE(body);
    auto holdBody = [&] { body->setPosition(btVector3(0, 0, 0)); };
    holdBody();
    player->controllers.front().cameraPosition = {3000, 5, 3000};

    // Through the server's tick: placed as a vehicle, in white, with the sounds.
    size_t from = bot->record().size();
    for (std::string const& piece : bot::vehicleUploadRequests(1, true, file, {0, 0, 20}))
        bot->sendRaw(piece, 2);
    ASSERT_TRUE(Bot::waitUntil([&] { return loop->data().vehicles->objects.size() == 1; }));
    std::string loaded = "Loaded a vehicle with " + std::to_string(bricksOfCar) + " bricks. 4000 white";
    EXPECT_EQ(handle({}, true, from).prints, std::vector<std::string>{loaded});
    EXPECT_EQ(soundsHeard(uploadSound), 1u);
    EXPECT_EQ(soundsHeard(completeSound), 1u);

    struct Case {
        char const* name;
        glm::ivec3 placement;
        std::vector<std::string> prints;
    };
    std::string const far = "That's too far away to place a vehicle. 3000 red";
    std::vector<Case> const cases = {
        {"140 studs away", {140, 0, 0}, {loaded}},
        {"141 studs away", {141, 0, 0}, {far}},
        {"below the ground", {0, -1, 0}, {far}},
        {"350 plates up is 140 studs", {0, 350, 0}, {loaded}},
        {"beside the camera, far from the body", {3000, 0, 3000}, {far}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        holdBody();
        nowMs += 5000;
        loop->data().vehicles->clear();
        bot->forgetRecord();
        EXPECT_EQ(upload(file, c.placement).prints, c.prints);
    }

    // The wait runs from an attempt that passed the distance check, loaded or not, 4999 ms on.
    holdBody();
    nowMs += 5000;
    EXPECT_EQ(upload("not a vehicle file", {0, 0, 0}).prints.size(), 1u);
    nowMs += 4000;
    EXPECT_EQ(upload(file, {0, 0, 0}).prints,
              std::vector<std::string>{"Wait a moment before loading another vehicle. 3000 red"});
    // An upload refused for its distance starts no wait.
    nowMs += 5000;
    EXPECT_EQ(upload(file, {500, 0, 0}).prints, std::vector<std::string>{far});
    loop->data().vehicles->clear();
    EXPECT_EQ(upload(file, {0, 0, 0}).prints, std::vector<std::string>{loaded});
}

TEST_F(VehicleTransfer, PiecesOfOneUploadOnlyAndWithinTheCap) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    std::string file = server::makeVehicleSaveFile(&loop->data(), *car);
    ASSERT_GT(file.size(), 1100u) << "the car must need two pieces";
    loop->data().vehicles->clear();
    player->controllers.front().cameraPosition = {0, 0, 0};

    // A total one above the cap is ignored (no sound, nothing kept); the cap itself is taken.
    auto withTotal = [&](uint32_t total) {
        auto pieces = bot::vehicleUploadRequests(9, true, file.substr(0, 1100), {0, 0, 0});
        std::string piece = pieces.front();
        for (int index = 0; index < 4; index++)
            piece[6 + index] = static_cast<char>((total >> (8 * index)) & 0xFF);
        return piece;
    };
    bot->forgetRecord();
    handle({withTotal(8388609)}, true);
    EXPECT_EQ(soundsHeard(uploadSound), 0u);
    EXPECT_TRUE(player->vehicleUploadBytes.empty());
    bot->forgetRecord();
    handle({withTotal(8388608)}, true);
    EXPECT_EQ(soundsHeard(uploadSound), 1u);
    EXPECT_EQ(player->vehicleUploadBytes.size(), 1100u);

    // A second upload started at offset 0 replaces the first, whose later pieces are ignored.
    auto first = bot::vehicleUploadRequests(1, true, file, {0, 0, 0});
    auto second = bot::vehicleUploadRequests(2, true, file, {0, 0, 0});
    std::vector<std::string> mixed{first[0], second[0]};
    mixed.insert(mixed.end(), first.begin() + 1, first.end());
    EXPECT_TRUE(handle(mixed, true).prints.empty());
    EXPECT_EQ(player->vehicleUploadBytes.size(), 1100u);
    std::vector<std::string> rest(second.begin() + 1, second.end());
    EXPECT_EQ(handle(rest, true).prints.size(), 1u);
    EXPECT_EQ(loop->data().vehicles->objects.size(), 1u);

    // Pieces adding up to more than the total lose the upload.
    nowMs += 5000;
    auto overflowing = bot::vehicleUploadRequests(3, true, file, {0, 0, 0});
    overflowing.back() += "x";
    EXPECT_TRUE(handle(overflowing, true).prints.empty());
    EXPECT_TRUE(player->vehicleUploadBytes.empty());
}

TEST_F(VehicleTransfer, AsBricksTheOnesInTheWayAreLeftOut) {
    // Sixteen one-stud bricks in a row, x 0 to 15: placed at the origin they stand at x -8 to 7.
    std::vector<bricks::Brick> row;
    for (int x = 0; x < 16; x++)
        row.push_back(parts->brick(x, 0, 0, 1, 3, 1));
    std::vector<bricks::Brick const*> pointers;
    for (auto const& brick : row)
        pointers.push_back(&brick);
    ByteWriter out;
    saves::writeQvlBricks(out, pointers, &loop->data().brickTypes, nullptr, true, nullptr);
    loop->data().bricks->clear();
    for (int x = -8; x < -2; x++)
        ASSERT_NE(loop->data().bricks->add(parts->brick(x, 0, 0, 1, 3, 1)), nullptr);
    player->controllers.front().cameraPosition = {0, 0, 0};
    bot->forgetRecord();
    EXPECT_EQ(upload(out.data(), {0, 0, 0}, false).prints,
              std::vector<std::string>{"Loaded 10 bricks. 6 were in the way of other bricks. 4000 white"});
    EXPECT_EQ(loop->data().bricks->size(), 16u);
    EXPECT_EQ(soundsHeard(completeSound), 1u);
}

// What one player's vehicles hold between them is bounded: a third car past the setting is
// refused with the count, a vehicle of the scripts' own does not count, and removing one of
// hers makes room again.
TEST_F(VehicleTransfer, OnePlayersVehiclesHoldABoundedNumberOfBricks) {
    auto const [file, loaded, full] = boundAtTwoAndAHalfCars();
    ASSERT_FALSE(file.empty());
    auto const fromScripts = buildCar(); // built for no player
    ASSERT_NE(fromScripts, nullptr);
    for (auto const& expected : {loaded, loaded, full}) {
        nowMs += 5000;
        EXPECT_EQ(upload(file, {0, 0, 20}).prints, std::vector<std::string>{expected});
    }
    EXPECT_EQ(loop->data().vehicles->objects.size(), 3u);
    auto hers = loop->data().vehicles->objects.back();
    server::destroyVehicle(&loop->data(), hers);
    nowMs += 5000;
    EXPECT_EQ(upload(file, {0, 0, 20}).prints, std::vector<std::string>{loaded});
}

// The bound follows the player, not the connection: vehicles outlive the connection that built
// them, so a second connection from the same address shares the first one's bricks, and leaving
// and joining again makes no room.
TEST_F(VehicleTransfer, TheBoundCountsEveryConnectionFromOneAddress) {
    auto const [file, loaded, full] = boundAtTwoAndAHalfCars();
    ASSERT_FALSE(file.empty());
    // Requests go in as the player named, and the answers are read from its bot.
    auto speakAs = [&](Bot& who, std::string const& name) {
        bot = &who;
        player = nullptr;
        EXPECT_TRUE(Bot::waitUntil([&] {
            for (auto const& client : loop->data().clients)
                if (client && client->client && client->client->name == name && !client->controllers.empty())
                    player = client.get();
            return player != nullptr;
        })) << name;
    };
    auto uploadAs = [&, &file = file](Bot& who, std::string const& name) {
        speakAs(who, name);
        nowMs += 5000;
        return player ? upload(file, {0, 0, 20}).prints : std::vector<std::string>{};
    };

    EXPECT_EQ(uploadAs(*bot, "Ann"), std::vector<std::string>{loaded});
    Bot& again = joinBot("Ann2");
    EXPECT_EQ(uploadAs(again, "Ann2"), std::vector<std::string>{loaded});
    EXPECT_EQ(uploadAs(again, "Ann2"), std::vector<std::string>{full});
    ASSERT_EQ(loop->data().vehicles->objects.size(), 2u);

    // Both leave; their cars stay. Joining once more, the player still has two cars' bricks.
    bots.front()->quit();
    again.quit();
    ASSERT_TRUE(Bot::waitUntil([&] { return loop->data().clients.empty(); }));
    EXPECT_EQ(loop->data().vehicles->objects.size(), 2u);
    Bot& back = joinBot("Ann3");
    EXPECT_EQ(uploadAs(back, "Ann3"), std::vector<std::string>{full});
    server::destroyVehicle(&loop->data(), loop->data().vehicles->objects.front());
    EXPECT_EQ(uploadAs(back, "Ann3"), std::vector<std::string>{loaded});
}

TEST_F(VehicleTransfer, APlayerWithoutABodyOrAVetoGetsNoVehicle) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    std::string file = server::makeVehicleSaveFile(&loop->data(), *car);
    loop->data().vehicles->clear();
    player->controllers.front().cameraPosition = {0, 0, 0};
    run("function noLoad(c, n, v) return c, nil, v end registerEventListener('ClientLoadVehicle', 'noLoad')");
    EXPECT_TRUE(upload(file, {0, 0, 0}).prints.empty());
    EXPECT_EQ(loop->data().vehicles->objects.size(), 0u);
    run("unregisterEventListener('ClientLoadVehicle', 'noLoad')");

    nowMs += 5000;
    player->controllers.clear();
    EXPECT_EQ(upload(file, {0, 0, 0}).prints,
              std::vector<std::string>{"You need a player to load a vehicle. 3000 red"});
}

} // namespace
} // namespace qvl::server::test
