// The client's own controllers and the prediction of the objects its body pushes, in process
// with a headless physics world and a clock the test sets.
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "ClientPacketFixture.h"
#include "client/ControllerStep.h"
#include "simulation/PlayerController.h"
#include "simulation/WaterSurface.h"
#include "ui/InputMap.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

using simulation::Dynamic;
using simulation::PlayerController;
using ui::InputCommand;

// Tests the controller step by setting inputs and reading the results off the controllers and
// bodies. Keys go into an array the input map reads, a frame runs the step once at the test's
// clock, and the flags on the controller or the body's velocity show what came of it. The push
// tests instead step the physics first and then run the prediction, since it works from the
// contacts that step leaves behind. Everything shares the simulation, world and clock of the base
// fixture, so cases that loop must undo what the previous round left.
class ControllerStepTest : public ClientPacketFixture {
protected:
    // The input map keeps reading this array after the constructor, so later writes by hold()
    // count as keys without another call.
    ControllerStepTest() { input.setKeyStates(keyStates.data(), static_cast<int>(keyStates.size())); }

    void hold(InputCommand command, bool down = true) {
        keyStates[static_cast<size_t>(ui::InputMap::defaultKey(command))] = down ? 1 : 0;
    }
    // Gives the input map both the held state and a key-down event. Nothing here lets the key go
    // again: a test that presses twice must clear the state and send the key-up itself.
    void press(InputCommand command) {
        hold(command);
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = static_cast<SDL_Scancode>(ui::InputMap::defaultKey(command));
        input.handleInput(event);
    }
    // Adds the controller to the simulation but leaves controlledObjects alone; tests that need
    // the body there as well push it themselves.
    std::shared_ptr<PlayerController> controllerFor(std::shared_ptr<Dynamic> const& body) {
        auto controller = std::make_shared<PlayerController>();
        controller->target = body;
        sim.playerControllers.push_back(controller);
        return controller;
    }
    std::shared_ptr<Dynamic> makeDynamic(uint32_t id, btVector3 const& position) {
        return sim.dynamics->createWithID(id, world, clientType, position, btQuaternion(0, 0, 0, 1));
    }
    // One step of 16 ms by default, with no water. The clock does not advance by itself, so frames
    // in a row run at the same time unless the test changes it.
    void frame(ControllerStep::FrameInput const& flags = {}, float ms = 16) {
        step.updateControllers(sim, world.get(), input, flags, ms, PlayerController::noWater, data.audio.get(), nullptr,
                               static_cast<uint32_t>(now));
    }

    ControllerStep step;
    ui::InputMap input;
    std::array<uint8_t, SDL_NUM_SCANCODES> keyStates{};
};

// Being listed in controlledObjects is enough to be the own player, but walking and the vehicle
// lookups need a controller too: the held key leaves the velocity at zero and the driver id finds
// nothing.
TEST_F(ControllerStepTest, WithoutControllersNothingIsSteppedAndNoVehicleIsRidden) {
    sim.controlledObjects.push_back(dynamic);
    auto vehicle = sim.vehicles->createWithID(9);
    ASSERT_NE(vehicle, nullptr);
    vehicle->driverId = static_cast<int32_t>(dynamic->getID());
    hold(InputCommand::walkForward);
    frame();
    EXPECT_EQ(dynamic->getVelocity().length2(), 0.0f);
    EXPECT_EQ(ControllerStep::getDrivenVehicle(sim), nullptr);
    EXPECT_EQ(ControllerStep::getRiddenVehicle(sim), nullptr);
    EXPECT_EQ(ControllerStep::getOwnPlayer(sim), dynamic);

    // With the own controller the driver seat is found by both, a passenger seat only by one.
    controllerFor(dynamic);
    EXPECT_EQ(ControllerStep::getDrivenVehicle(sim), vehicle);
    EXPECT_EQ(ControllerStep::getRiddenVehicle(sim), vehicle);
    // The body moves from the driver's place to seat 1, with -1 for no driver, so only the lookup
    // that also goes through the seats still finds the vehicle.
    vehicle->driverId = -1;
    vehicle->seats.resize(2);
    vehicle->seats[1].occupantId = static_cast<int32_t>(dynamic->getID());
    EXPECT_EQ(ControllerStep::getDrivenVehicle(sim), nullptr);
    EXPECT_EQ(ControllerStep::getRiddenVehicle(sim), vehicle);
}

// The controller to be erased stands first in the list and the own one second, so a loop that
// skipped an element after erasing would leave the own body unstepped. The jump sound is loaded so
// that a wrongly played one would be counted.
TEST_F(ControllerStepTest, ControllerOfAGoneBodyIsErasedSilentlyAndTheNextIsStillStepped) {
    data.audio->addSoundType(0, "Jump", "Assets/sound/menunote.wav", false, 10);
    data.audio->finishLoadingSounds();
    {
        // The inner scope drops the test's own pointer, so that it does not keep the destroyed
        // body alive.
        auto gone = makeDynamic(40, btVector3(5, 0.6f, 5));
        controllerFor(gone);
        sim.dynamics->destroy(gone);
    }
    dynamic->setPosition(btVector3(0, 0.6f, 0));
    auto own = controllerFor(dynamic);
    hold(InputCommand::walkForward);
    sim.camera->direction = {0, 0, 1};
    frame();
    ASSERT_EQ(sim.playerControllers.size(), 1u);
    EXPECT_EQ(sim.playerControllers.front(), own);
    EXPECT_TRUE(own->forward);
    EXPECT_GT(dynamic->getVelocity().z(), 1.0f);
    EXPECT_EQ(playingSounds(*data.audio), 0);
}

// Sound id 0 is registered first as "Other" and then as "Jump". The body jumps in both rounds, but
// a source plays only in the second, so the sound is found by its name and not by its id.
TEST_F(ControllerStepTest, JumpPlaysOnlyASoundTheServerRegistered) {
    dynamic->setPosition(btVector3(0, 0.6f, 0));
    auto own = controllerFor(dynamic);
    for (char const* registered : {"Other", "Jump"}) {
        SCOPED_TRACE(registered);
        data.audio->addSoundType(0, registered, "Assets/sound/menunote.wav", false, 10);
        data.audio->finishLoadingSounds();
        press(InputCommand::jump);
        frame(); // the jump: its sound when there is one
        EXPECT_TRUE(own->jumped);
        EXPECT_EQ(playingSounds(*data.audio), std::string(registered) == "Jump" ? 1 : 0);
        // Sources still playing would be counted in a later round.
        for (auto const& source : data.audio->generalSources)
            alSourceStop(source.get());
        // Held state and key-up event both have to go, and the frame at the end runs without the
        // key, so the next round's press is a fresh jump from the same place at rest.
        hold(InputCommand::jump, false);
        SDL_Event release{};
        release.type = SDL_KEYUP;
        release.key.keysym.scancode = static_cast<SDL_Scancode>(ui::InputMap::defaultKey(InputCommand::jump));
        input.handleInput(release);
        dynamic->setVelocity(btVector3(0, 0, 0));
        dynamic->setPosition(btVector3(0, 0.6f, 0));
        frame();
    }
}

TEST_F(ControllerStepTest, JetAndCrawlNeedTheLockedMouseAndNoVehicle) {
    auto own = controllerFor(dynamic);
    sim.controlledObjects.push_back(dynamic);
    hold(InputCommand::crawl);
    ControllerStep::FrameInput locked;
    locked.mouseLocked = true;
    locked.rightButtonHeld = true;
    locked.leftButtonHeld = true;
    struct Case {
        char const* name;
        bool mouseLocked, suppressed, rightTaken, ghostShown, seated, jet, crawl, fast;
    };
    // Both buttons and the crawl key are held throughout. A taken right button stops only the jet,
    // a ghost brick only the crawl, and a seat stops both while fast sending stays on.
    for (Case const& c : {Case{"locked", true, false, false, false, false, true, true, true},
                          Case{"not locked", false, false, false, false, false, false, false, false},
                          Case{"interface has the keys", true, true, false, false, false, false, false, false},
                          Case{"right button taken", true, false, true, false, false, false, true, true},
                          Case{"ghost brick shown", true, false, false, true, false, true, false, true},
                          Case{"seated", true, false, false, false, true, false, false, true}}) {
        SCOPED_TRACE(c.name);
        // A vehicle from an earlier case would keep the body seated.
        sim.vehicles->clear();
        if (c.seated) {
            auto vehicle = sim.vehicles->createWithID(9);
            vehicle->seats.resize(1);
            vehicle->seats[0].occupantId = static_cast<int32_t>(dynamic->getID());
        }
        input.setSuppressed(c.suppressed);
        ControllerStep::FrameInput flags = locked;
        flags.mouseLocked = c.mouseLocked;
        flags.rightButtonTaken = c.rightTaken;
        flags.ghostBrickShown = c.ghostShown;
        frame(flags);
        EXPECT_EQ(own->jet, c.jet);
        EXPECT_EQ(own->crawl, c.crawl);
        EXPECT_EQ(own->fastSend, c.fast);
    }
}

// The walk key stays down through both frames. The free camera hides it from the controller, yet
// the look direction is still taken from the camera; the second frame walks without a new press.
TEST_F(ControllerStepTest, FreeCameraStepsTheBodyWithoutKeys) {
    auto own = controllerFor(dynamic);
    hold(InputCommand::walkForward);
    sim.camera->direction = {1, 0, 0};
    ControllerStep::FrameInput flags;
    flags.freeCameraOn = true;
    frame(flags);
    EXPECT_FALSE(own->forward);
    EXPECT_TRUE(own->fastSend);
    EXPECT_EQ(own->lookDirection, glm::vec3(1, 0, 0));
    frame();
    EXPECT_TRUE(own->forward);
}

// The own body (controlled here), a prop beside it and, when asked, another player's body.
class PushPrediction : public ControllerStepTest {
protected:
    // The prop sits 0.8 along x from the own body, near enough to touch, and both are at height
    // 10.
    PushPrediction() {
        dynamic->setPosition(btVector3(0, 10, 0));
        dynamic->controlledHere = true;
        sim.controlledObjects.push_back(dynamic);
        prop = makeDynamic(20, btVector3(0.8f, 10, 0));
    }
    // Lets the physics find the contacts, then predicts at the test's clock.
    void predict(bool enabled = true) {
        world->step(20);
        step.predictLocalCollisions(sim, world.get(), enabled, now);
    }
    // Entry 0 is the time the prediction ends, 0 when none was started; entry 1 is the time it
    // began.
    uint32_t until() const { return prop->localCollisionTimes[0]; }

    std::shared_ptr<Dynamic> prop;
};

TEST_F(PushPrediction, PushedPropIsPredictedFor250MsAfterTheLastTouch) {
    predict();
    EXPECT_EQ(until(), static_cast<uint32_t>(now) + 250);
    EXPECT_EQ(prop->localCollisionTimes[1], static_cast<uint32_t>(now));
    EXPECT_EQ(dynamic->localCollisionTimes[0], 0u); // the own body is not predicted
}

// The other body is 1.6 from the own one and so 0.8 from the prop, which touches both.
TEST_F(PushPrediction, PropAlsoTouchingAnotherPlayersBodyIsNotPredicted) {
    auto other = makeDynamic(21, btVector3(1.6f, 10, 0));
    predict();
    EXPECT_EQ(until(), 0u);
}

TEST_F(PushPrediction, WithTheSettingOffNoneStarts) {
    predict(false);
    EXPECT_EQ(until(), 0u);
}

TEST_F(PushPrediction, LapsesWhenSlowOrOld) {
    predict();
    // Alone and moving: extended while the start is under 1500 ms old.
    dynamic->setPosition(btVector3(50, 10, 0));
    // The bodies end up 100 apart, and the step clears the old contact; otherwise a touch would
    // renew the prediction and hide the rule for a free prop.
    prop->setPosition(btVector3(-50, 10, 0));
    world->step(20); // the push ends
    struct Case {
        char const* name;
        double afterStart;
        float speed;
        bool extended;
    };
    double started = now;
    // Times count from the start. At 200 the end moves to 450; the slow case at 300 leaves it
    // there, and 400 is still before it, so it moves to 650. The steps of 200 carry it on to 1650
    // at 1400. At 1500 it has not run out, but the start is too old and the end stays.
    for (Case const& c : {Case{"moving", 200, 3, true}, Case{"slow", 300, 0.4f, false}, Case{"moving", 400, 3, true},
                          Case{"moving", 600, 3, true}, Case{"moving", 800, 3, true}, Case{"moving", 1000, 3, true},
                          Case{"moving", 1200, 3, true}, Case{"moving", 1400, 3, true},
                          Case{"1500 ms after its start", 1500, 3, false}}) {
        SCOPED_TRACE(c.name);
        now = started + c.afterStart;
        uint32_t before = until();
        prop->setVelocity(btVector3(c.speed, 0, 0));
        step.predictLocalCollisions(sim, world.get(), true, now);
        EXPECT_EQ(until(), c.extended ? static_cast<uint32_t>(now) + 250 : before);
    }
}

} // namespace
} // namespace qvl::client::test
