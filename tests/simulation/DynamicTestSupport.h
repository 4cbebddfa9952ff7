#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "support/TestSupport.h"

namespace qvl::simulation::test {

inline std::span<unsigned char const> bytesOf(std::string const& text) {
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

// The game folder as working directory (for the cube model), a physics world that both
// registries' objects live in, a clock the test moves, and a server type with its client copy.
class DynamicFixture : public ::testing::Test {
protected:
    DynamicFixture() : cwd(qvl::test::sourceDir() / "game"), clock([this] { return now; }) {
        serverType->serverSideLoad(DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        std::string popup;
        clientType->loadFromPacket(bytesOf(serverType->createTypePacket()), nullptr, popup);
        clientTypes.push_back(clientType);
    }
    ~DynamicFixture() override {
        serverDynamics.reset();
        clientDynamics.reset();
    }

    std::shared_ptr<Dynamic> makeServerDynamic(btVector3 const& position = btVector3(1.5f, -2.25f, 100.0f)) {
        return serverDynamics->create(world, serverType, position, btQuaternion(0, 0, 0, 1));
    }

    // The update record that the server would send now, or empty when none is due.
    std::string nextUpdate(Dynamic& dynamic) {
        if (!dynamic.requiresNetUpdate())
            return {};
        std::string record(dynamic.getUpdatePacketBytes(), '\0');
        dynamic.addToUpdatePacket(reinterpret_cast<unsigned char*>(record.data()));
        return record;
    }

    double now = 100000.0;
    qvl::test::ScopedCurrentPath cwd;
    ScopedSimulationClock clock;
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::shared_ptr<DynamicType> serverType = std::make_shared<DynamicType>();
    std::shared_ptr<DynamicType> clientType = std::make_shared<DynamicType>();
    std::vector<std::shared_ptr<DynamicType>> clientTypes;
    std::unique_ptr<simulation::ObjHolder<Dynamic>> serverDynamics =
        std::make_unique<simulation::ObjHolder<Dynamic>>(SimObjectType::dynamic, nullptr);
    std::unique_ptr<simulation::ObjHolder<Dynamic>> clientDynamics =
        std::make_unique<simulation::ObjHolder<Dynamic>>(SimObjectType::dynamic, nullptr);
};

} // namespace qvl::simulation::test
