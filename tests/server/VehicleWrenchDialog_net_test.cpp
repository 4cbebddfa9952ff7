// The vehicle wrench dialog the server opens for one player (packet 36) on a server loop in
// process: its bytes, written by hand, and the script method that opens it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "../vehicles/VehiclePartTypes.h"
#include "FileTransferSupport.h"
#include "core/ProtocolIds.h"
#include "lua/ClientLua.h"
#include "server/VehicleOperations.h"
#include "server/WrenchRequests.h"
#include "simulation/ObjHolder.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

using bot::Bot;

// Drives one connected bot against a server loop in process. Each check notes the length of the
// bot's record, opens the dialog, then compares the whole packets that arrived after that point.
class VehicleWrenchDialog : public FileTransfers {
protected:
    // A steering wheel, seven body bricks and four wheels: 12 bricks.
    std::shared_ptr<vehicles::Vehicle> buildCar() {
        vehicles::test::VehiclePartTypes parts(loop->data().brickTypes);
        std::vector<bricks::Brick> list{parts.brick(1, 13, 0, 1, 1, 1, 2, 1)};
        for (int index = 0; index < 7; index++)
            list.push_back(parts.brick(1, 12, index, 4, 1, 1));
        // The two values for x and z pair up to four wheels, at (0, 0), (0, 5), (5, 0) and (5, 5).
        for (int x : {0, 5})
            for (int z : {0, 5})
                list.push_back(parts.brick(x, 10, z, 1, 1, 1, 1));
        std::string message;
        // A failed build is reported here with its message, but the null car is still returned, so
        // the caller has to assert on it.
        auto car = server::buildVehicle(&loop->data(), nullptr, list, message, {});
        EXPECT_NE(car, nullptr) << message;
        return car;
    }
    // Returns complete packets, first byte included, that the bot received at or after index
    // `from`. Other events and packets are passed over, and a dialog sent twice shows as a second
    // entry.
    std::vector<std::string> dialogsAfter(size_t from) {
        std::vector<std::string> found;
        auto const& record = bot->record();
        for (size_t index = from; index < record.size(); index++)
            if (record[index].kind == bot::BotEvent::Kind::received && !record[index].bytes.empty() &&
                record[index].bytes[0] == wireId(ServerPacketId::openVehicleWrench))
                found.push_back(record[index].bytes);
        return found;
    }
    // Lowest byte first: 12 becomes 0C 00 00 00.
    static std::string le(uint32_t value) {
        std::string out;
        for (int index = 0; index < 4; index++)
            out += static_cast<char>((value >> (8 * index)) & 0xFF);
        return out;
    }
};

TEST_F(VehicleWrenchDialog, ThePacketCarriesTheMusicHornAndHeadlight) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    // The optional parts are emptied by hand so the expected bytes don't depend on what the build
    // gave the car.
    car->music.clear();
    car->horn.clear();
    car->headlight = bricks::BrickAttachments();
    car->headlightLightId = -1;
    uint32_t count = static_cast<uint32_t>(car->bricks.size());

    // Taken before the dialog opens, so its packet falls inside the searched range.
    size_t from = bot->record().size();
    openVehicleWrenchDialog(*player, *car);
    // The length 8 is given because the literal holds zero bytes, and a plain C string would end
    // at the first one.
    std::string plain = qvl::test::message(ServerPacketId::openVehicleWrench) + le(car->getID()) + le(count) +
                        std::string("\xFF\xFF\xFF\xFF\x80\x00\x00\x02", 8);
    ASSERT_TRUE(Bot::waitUntil([&] { return !dialogsAfter(from).empty(); }));
    EXPECT_EQ(dialogsAfter(from), std::vector<std::string>{plain});
    EXPECT_EQ(player->wrenchedVehicleId, static_cast<int32_t>(car->getID()));

    car->music = "Song";
    car->musicVolume = 1;
    car->musicPitch = 1;
    from = bot->record().size();
    openVehicleWrenchDialog(*player, *car);
    // Compared with the plain packet, 0x80 becomes 0x82 and the music goes in before the last two
    // bytes: the length 4, "Song", then volume and pitch. Each of those is 1.0f, stored as 00 00
    // 80 3F.
    std::string withMusic = qvl::test::message(ServerPacketId::openVehicleWrench) + le(car->getID()) + le(count) +
                            std::string("\xFF\xFF\xFF\xFF\x82\x00", 6) + std::string("\x04Song", 5) +
                            std::string("\x00\x00\x80\x3F\x00\x00\x80\x3F", 8) + std::string("\x00\x02", 2);
    ASSERT_TRUE(Bot::waitUntil([&] { return !dialogsAfter(from).empty(); }));
    EXPECT_EQ(dialogsAfter(from), std::vector<std::string>{withMusic});

    // A player without a connection gets nothing, and nothing is recorded for it.
    ClientData unconnected(nullptr);
    openVehicleWrenchDialog(unconnected, *car);
    EXPECT_EQ(unconnected.wrenchedVehicleId, -1);

    // The script method opens the same dialog.
    from = bot->record().size();
    // Each push leaves a value on the Lua stack, and lua_setglobal pops it into the global that
    // the script line uses.
    lua::pushClientLua(L(), player->client);
    lua_setglobal(L(), "ann");
    lua::pushObject(L(), *loop->data().vehicles, car);
    lua_setglobal(L(), "car");
    run("ann:openWrenchDialog(car)");
    ASSERT_TRUE(Bot::waitUntil([&] { return !dialogsAfter(from).empty(); }));
    // The car hasn't changed since the music was set, so the script must produce the same bytes as
    // the direct call.
    EXPECT_EQ(dialogsAfter(from), std::vector<std::string>{withMusic});
}

} // namespace
} // namespace qvl::server::test
