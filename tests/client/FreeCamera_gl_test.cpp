// The free camera and dropping the player where it flies, in the client's own process, with what
// request 27 carries to a plain ENet host. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <cstring>

#include "InputStepFixture.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

using ui::InputCommand;

// Starts each test with an own body that the camera follows and with the ability granted. The
// camera flags are set opposite to those of free flight, so a test can tell restored flags from
// ones left over from flying.
class FreeCamera : public InputStep {
protected:
    void SetUp() override {
        InputStep::SetUp();
        body = makeOwnBody();
        world().canUseFreeCamera = true;
        camera().target = body;
        camera().freeFlying = false;
        camera().mouseLook = false;
        camera().upFollowsTarget = true;
    }
    // Holding the body here keeps it alive for the whole test; the camera's own reference is weak
    // and would not.
    std::shared_ptr<simulation::Dynamic> body;
};

TEST_F(FreeCamera, DropCameraAtPlayerStartsItOnce) {
    press(InputCommand::dropCameraAtPlayer);
    frame();
    EXPECT_TRUE(own().freeCameraOn);
    // An expired target means the camera follows nothing while it flies.
    EXPECT_TRUE(camera().target.expired());
    EXPECT_TRUE(camera().freeFlying);
    EXPECT_FALSE(camera().upFollowsTarget);
    std::vector<Caught> got = take(1);
    ASSERT_EQ(texts(got), std::vector<std::string>{qvl::test::message(RequestId::freeCameraRequest, bytes({1}))});
    EXPECT_EQ(got[0].channel, 2u);
    EXPECT_TRUE(got[0].flags & ENET_PACKET_FLAG_RELIABLE);

    // A second press while flying must not send the request again.
    press(InputCommand::dropCameraAtPlayer);
    frame();
    EXPECT_TRUE(take().empty()) << "already on";
}

TEST_F(FreeCamera, WithoutTheAbilityABodyOrACameraNothingHappens) {
    // Each case takes away one condition and leaves the others in place, so each of them is shown
    // to be needed by itself.
    struct Case {
        char const* name;
        std::function<void(Simulation&)> take;
    };
    Case const cases[] = {
        {"no ability", [](Simulation& w) { w.canUseFreeCamera = false; }},
        {"no body", [](Simulation& w) { w.controlledObjects.clear(); }},
        {"no camera", [](Simulation& w) { w.camera.reset(); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // These are copies, put back at the end of the round so that the next case lacks only its
        // own condition.
        auto camera = world().camera;
        auto controlled = world().controlledObjects;
        // This is the case's function; the `take()` further down is the fixture's and collects the
        // packets sent.
        c.take(world());
        game.client().setFreeCamera(true, nullptr);
        frame();
        EXPECT_FALSE(own().freeCameraOn);
        EXPECT_TRUE(take().empty());
        world().camera = camera;
        world().controlledObjects = controlled;
        world().canUseFreeCamera = true;
    }
}

TEST_F(FreeCamera, DropPlayerAtCameraMovesOnlyABodySimulatedHere) {
    // The body moves only if it is simulated here and drives no vehicle; the other two cases each
    // break one half of that.
    struct Case {
        char const* name;
        bool simulatedHere;
        bool riding;
        bool moved;
    };
    Case const cases[] = {
        {"simulated here", true, false, true},
        {"riding", true, true, false},
        {"simulated by the server", false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        body->controlledHere = c.simulatedHere;
        // The first case leaves the body at the camera's place, so position, speed and vehicles
        // are set anew each round. The speed of 3 gives the later check for a standstill something
        // to detect.
        body->setPosition(btVector3(0, 5, 0));
        body->setVelocity(btVector3(3, 0, 0));
        world().vehicles->clear();
        // Riding means that some vehicle names the body's ID as its driver.
        if (c.riding)
            world().vehicles->createWithID(9)->driverId = static_cast<int32_t>(body->getID());
        game.client().setFreeCamera(true, nullptr);
        camera().setPosition(glm::vec3(10, 20, 30));
        // Takes the packet for switching on out of the way, so that the one read below is the one
        // for switching off.
        take(1);
        press(InputCommand::dropPlayerAtCamera);
        frame();
        EXPECT_FALSE(own().freeCameraOn);
        btVector3 position = body->getBody()->getWorldTransform().getOrigin();
        EXPECT_EQ(position.distance(btVector3(10, 20, 30)) < 0.01f, c.moved) << position.x() << " " << position.y();
        if (c.moved) {
            EXPECT_LT(body->getBody()->getLinearVelocity().length(), 0.001f);
        }
        std::vector<Caught> got = take(1);
        ASSERT_EQ(got.size(), 1u);
        // Two bytes for the request and its 0, then 12 for three floats; the last float starts at
        // 10 and holds the camera's z of 30. The packet has this form in all three cases, even
        // when the body is not moved here.
        ASSERT_EQ(got[0].bytes.size(), 14u);
        EXPECT_EQ(got[0].bytes.substr(0, 2), qvl::test::message(RequestId::freeCameraRequest, bytes({0})));
        float z = 0;
        std::memcpy(&z, got[0].bytes.data() + 10, 4);
        EXPECT_FLOAT_EQ(z, 30.0f);
        EXPECT_EQ(camera().target.lock(), body) << "the camera is back on the body";
        EXPECT_TRUE(camera().upFollowsTarget) << "its saved flags are back";
    }
}

TEST_F(FreeCamera, AFollowedObjectGoneWhileFlyingGivesWayToTheOwnBody) {
    auto other = world().dynamics->createWithID(11, data().physicsWorld, body->type, btVector3(0, 9, 0),
                                                btQuaternion(0, 0, 0, 1));
    camera().target = other;
    game.client().setFreeCamera(true, nullptr);
    world().dynamics->destroyByID(11);
    // The test's own pointer has to go as well, or the object would live on and the saved weak
    // reference could still find it.
    other.reset();
    game.client().setFreeCamera(false, nullptr);
    EXPECT_EQ(camera().target.lock(), body);
    // Both flags were false before the flight, so these are not the saved values: with the
    // followed object gone, the camera returns to the own body with both on.
    EXPECT_TRUE(camera().freeFlying);
    EXPECT_TRUE(camera().mouseLook);
}

TEST_F(FreeCamera, TheServerBindingTheCameraEndsItWithoutRestoring) {
    auto other = world().dynamics->createWithID(12, data().physicsWorld, body->type, btVector3(0, 9, 0),
                                                btQuaternion(0, 0, 0, 1));
    game.client().setFreeCamera(true, nullptr);
    take(1);
    // A target appearing during the flight is the sign that something else took the camera, and
    // the next frame ends the flight because of it.
    camera().target = other; // packet 10 bound it to another object
    frame();
    EXPECT_FALSE(own().freeCameraOn);
    EXPECT_EQ(camera().target.lock(), other) << "the server's camera stays";
    EXPECT_TRUE(own().savedCameraFollow.expired());
    // Ending it this way sends only the request and its 0, without the position that dropping the
    // player adds.
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::freeCameraRequest, bytes({0}))});

    // Losing the ability while flying switches it off with the old camera back.
    camera().target = body;
    game.client().setFreeCamera(true, nullptr);
    take(1);
    // No key is pressed: the frame itself notices the lost ability. Unlike above, no new target
    // was set, so the saved one comes back.
    world().canUseFreeCamera = false;
    frame();
    EXPECT_FALSE(own().freeCameraOn);
    EXPECT_EQ(camera().target.lock(), body);
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::freeCameraRequest, bytes({0}))});
}

} // namespace
} // namespace qvl::client::test
