// A client copy of a model vehicle on the shared push broom shape under Xvfb: finished while
// "fire" and "ready" loop it plays both on its model instance, and an update whose loop list
// dropped one stops that one and keeps the other.
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../graphics/ModelTestSupport.h"
#include "ClientPacketFixture.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "support/RenderHarness.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

class VehicleAnimationsDrawn : public ClientPacketFixture {
protected:
    void TearDown() override {
        if (sim.vehicles)
            sim.vehicles->clear();
    }
    qvl::test::RenderHarness harness;
    std::unique_ptr<graphics::Model> model;
};

TEST_F(VehicleAnimationsDrawn, TheCopyPlaysTheLoopsItIsTold) {
    if (qvl::test::testdataDir().empty())
        GTEST_SKIP() << "no shared test data";
    ASSERT_TRUE(harness.valid());
    qvl::test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", harness.folder / "Assets/broom");
    qvl::test::writeFile(harness.folder / "Assets/broom/broom.txt", "file\tpushbroom.dts\n");
    model = std::make_unique<graphics::Model>("Assets/broom/broom.txt", harness.scene->textures, glm::vec3(1.0f));
    ASSERT_TRUE(model->loaded);
    int fire = model->getAnimationID("fire"), ready = model->getAnimationID("ready");
    ASSERT_GE(fire, 0);
    ASSERT_GE(ready, 0);
    auto type = std::make_shared<simulation::DynamicType>();
    type->typeID = 3;
    type->model = std::shared_ptr<graphics::Model>(model.get(), [](graphics::Model*) {});

    // The server's record of a vehicle without wheels whose loops changed.
    simulation::ObjHolder<vehicles::Vehicle> serverSide(simulation::SimObjectType::vehicle, nullptr);
    auto server = serverSide.create();
    server->modelTypeId = 3;
    server->startLoop(fire);
    server->startLoop(ready);

    auto copy = sim.vehicles->createWithID(server->getID());
    copy->modelTypeId = 3;
    copy->loopList = server->loopList; // as the creation record carries it
    copy->hasDrawnTransform = true;
    copy->finishClient(world, &harness.scene->types, harness.scene->renderer.get(), nullptr, {type});
    ASSERT_NE(copy->bodyModel, nullptr);
    EXPECT_TRUE(copy->bodyModel->isPlaying(fire));
    EXPECT_TRUE(copy->bodyModel->isPlaying(ready));

    server->stopLoop(fire);
    std::vector<unsigned char> record(server->getUpdatePacketBytes());
    server->addToUpdatePacket(record.data());
    copy->readUpdate(record.data(), 100);
    EXPECT_FALSE(copy->bodyModel->isPlaying(fire));
    EXPECT_TRUE(copy->bodyModel->isPlaying(ready));
    copy->updateSnapshot(50);
    harness.drawFrame("broom");
}

} // namespace
} // namespace qvl::client::test
