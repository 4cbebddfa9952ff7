// Seat cycling, the headlight and the horn of a seated player, on stand-in vehicles that the
// test seats the player in.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "BotRequests.h"
#include "core/ProtocolIds.h"
#include "network/SoundMessages.h"
#include "server/HandlerTestSupport.h"
#include "simulation/Light.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

class SeatedPlayer : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        ann = join("Ann");
        drain();
        // The headlight is a light in the server's light registry, fixed to a registered vehicle.
        pd.lights = &lights;
        pd.vehicles = &vehicles;
        vehicle = vehicles.create();
        data().vehicle = vehicle;
    }
    void TearDown() override {
        vehicle.reset();
        HandlerFixture::TearDown();
        lights.clear();
        vehicles.clear();
        pd.lights = nullptr;
        pd.vehicles = nullptr;
    }
    ClientData& data() { return *ClientData::of(record(ann)->clientData); }

    size_t ann = 0;
    simulation::ObjHolder<simulation::Light> lights{simulation::SimObjectType::light, nullptr};
    simulation::ObjHolder<vehicles::Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    std::shared_ptr<vehicles::Vehicle> vehicle;
};

TEST_F(SeatedPlayer, SeatCycleSaysWhyThereIsNoOtherSeat) {
    struct Case {
        std::vector<int32_t> passengers;
        int seat;
        char const* message; // null: the player moves, nothing is said
    };
    for (Case const& c :
         {Case{{}, -1, "This vehicle has no other seats."}, Case{{7}, -1, "Every other seat on this vehicle is taken."},
          Case{{7, 8}, 0, "Every other seat on this vehicle is taken."}, Case{{7, -1}, -1, nullptr}}) {
        vehicle->seats.assign(c.passengers.size(), {});
        for (size_t seat = 0; seat < c.passengers.size(); seat++)
            vehicle->seats[seat].occupantId = c.passengers[seat];
        vehicle->driverId = c.seat == -1 ? static_cast<int32_t>(record(ann)->netId) : 9;
        data().seat = c.seat;
        send(ann, bot::seatCycleRequest());
        auto print = receive(ann, wireId(ServerPacketId::centerPrint), c.message ? 5000ms : 200ms);
        if (c.message) {
            ASSERT_TRUE(print) << c.message;
            EXPECT_EQ(print->bytes, centerPrintPacket(c.message, 2000, 1.0f, 1.0f, 1.0f));
        } else {
            EXPECT_FALSE(print);
        }
    }
    // Without a vehicle nothing is said.
    data().vehicle.reset();
    send(ann, bot::seatCycleRequest());
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::centerPrint), 200ms));
}

TEST_F(SeatedPlayer, OnlyTheDriverSwitchesAHeadlight) {
    vehicle->headlight.hasLight = true;
    data().seat = 0;
    vehicle->seats.resize(1);
    vehicle->seats[0].occupantId = static_cast<int32_t>(record(ann)->netId);
    send(ann, bot::flashlightRequest(2, {1, 1, 1}));
    settle(100ms);
    EXPECT_FALSE(vehicle->headlightOn) << "a passenger";
    data().seat = -1;
    for (bool expected : {true, false}) {
        send(ann, bot::flashlightRequest(2, {1, 1, 1}));
        settle(100ms);
        EXPECT_EQ(vehicle->headlightOn, expected);
    }
    // A short request does nothing.
    send(ann, bot::flashlightRequest(2, {1, 1, 1}).substr(0, 13));
    settle(100ms);
    EXPECT_FALSE(vehicle->headlightOn);
}

// The horn sounds on the vehicle, as a one-shot of its sound type, at most once per 350 ms while
// the vehicle-action button is held. A seat-cycle request behind each click answers with a centre
// print once the click has been handled.
TEST_F(SeatedPlayer, HornSoundsNoFasterThanEvery350Ms) {
    double now = 1000000;
    simulation::ScopedSimulationClock clock([&] { return now; });
    btDefaultMotionState motion;
    btRigidBody body(1.0f, &motion, nullptr);
    vehicle->body = &body;
    vehicle->horn = "Honk";
    vehicle->driverId = static_cast<int32_t>(record(ann)->netId);
    pd.registeredSounds.push_back({"Quack", "Assets/sound/menunote.wav"});
    pd.registeredSounds.push_back({"Honk", "Assets/sound/menunote.wav"});
    data().seat = -1;
    // A one-shot that ENet's throttle drops never comes: the throttle towards Ann stays open.
    ENetPeer* peer = record(ann)->peer;
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
    peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    network::OneShotSoundMessage honk;
    honk.soundType = 1;
    honk.location = {network::SoundLocationWire::vehicle, glm::vec3(0.0f), vehicle->getID()};
    std::string const horn = bot::clickRequest({0, 0, 0}, {0, 0, -1}, 0, 4);
    struct Step {
        double atMs;
        bool sounds;
    };
    for (Step const& step : {Step{1000000, true}, Step{1000300, false}, Step{1000400, true}, Step{1000751, true}}) {
        now = step.atMs;
        send(ann, horn);
        send(ann, bot::seatCycleRequest());
        ASSERT_TRUE(receive(ann, wireId(ServerPacketId::centerPrint))) << step.atMs;
        auto sound = receive(ann, network::OneShotSoundMessage::packetType, step.sounds ? 5000ms : 0ms);
        ASSERT_EQ(sound.has_value(), step.sounds) << step.atMs;
        if (sound) {
            EXPECT_EQ(sound->bytes, honk.write()) << step.atMs;
        }
    }
    EXPECT_EQ(data().lastHornMs, 1000751u);
    vehicle->body = nullptr;
}

} // namespace
} // namespace qvl::server::test
