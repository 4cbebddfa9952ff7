// A model of 300 meshes: more than the one-byte counts and indexes of the records can carry.
#include <string>

#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::simulation {
namespace {

// Holds a loaded type of 300 one-triangle meshes, its physics world and a holder for the dynamics
// made from it. Member order matters: the temporary directory exists before it becomes the current
// path, and the constructor body writes the model files there before the type loads them by bare
// name.
class DynamicManyMeshes : public ::testing::Test {
protected:
    DynamicManyMeshes() {
        std::string obj;
        // Each mesh is its own OBJ object with one triangle. OBJ face indexes start at 1 and run
        // on through the whole file, so object i uses vertices 3i + 1 to 3i + 3: object 1 uses 4,
        // 5 and 6.
        for (int i = 0; i < 300; i++) {
            obj += "o m" + std::to_string(i) + "\n";
            obj +=
                "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " + std::to_string(i) + " 0 1\n";
            obj += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
                   std::to_string(3 * i + 3) + "\n";
        }
        qvl::test::writeFile(dir / "many.obj", obj);
        qvl::test::writeFile(dir / "many.txt", "file\tmany.obj\n");
        type->serverSideLoad("many.txt", 0, glm::vec3(1.0f));
    }
    // Drops the holder while the type, the world and the directory still exist.
    ~DynamicManyMeshes() override { holder.reset(); }

    qvl::test::TempDir dir;
    qvl::test::ScopedCurrentPath cwd{dir.path()};
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::shared_ptr<DynamicType> type = std::make_shared<DynamicType>();
    std::unique_ptr<simulation::ObjHolder<Dynamic>> holder =
        std::make_unique<simulation::ObjHolder<Dynamic>>(SimObjectType::dynamic, nullptr);
};

TEST_F(DynamicManyMeshes, ListsStopAt255AndIndexesAbove255AreRefused) {
    ASSERT_TRUE(type->model->loaded);
    ASSERT_GE(type->model->meshes.size(), 300u);
    auto dynamic = holder->create(world, type, btVector3(0, 0, 0), btQuaternion(0, 0, 0, 1));
    qvl::test::LogCapture log;

    // 280 does not fit in a byte. Each of the three setters must refuse it by returning an empty
    // string and log one line, hence the count of 3.
    std::string high = type->model->meshes[280]->name;
    EXPECT_EQ(dynamic->setMeshColor(high, {1, 0, 0, 1}), "");
    EXPECT_EQ(dynamic->setMeshHidden(high, true), "");
    EXPECT_EQ(dynamic->setMeshDecal(high, "x"), "");
    EXPECT_EQ(log.count("Mesh " + high + " not found in model"), 3) << log.dump();

    log.clear();
    // Meshes 0 to 254 fill each list with 255 entries, the largest count a byte holds. Mesh 255
    // would be entry 256, so each setter refuses it once, which makes the three errors below.
    for (int mesh = 0; mesh < 256; mesh++) {
        std::string name = type->model->meshes[size_t(mesh)]->name;
        bool accepted = mesh < 255;
        EXPECT_EQ(!dynamic->setMeshColor(name, {0, 1, 0, 1}).empty(), accepted) << mesh;
        EXPECT_EQ(!dynamic->setMeshHidden(name, true).empty(), accepted) << mesh;
        EXPECT_EQ(!dynamic->setMeshDecal(name, "d").empty(), accepted) << mesh;
    }
    EXPECT_EQ(log.errors().size(), 3u) << log.dump();
    // Every slot name is different, so none replaces another and the list has to stop by itself.
    for (int i = 0; i < 300; i++)
        dynamic->setPart("slot" + std::to_string(i), "hat", {1, 1, 1, 1}, 1);
    EXPECT_EQ(dynamic->partChoices.size(), 255u);

    std::string record(dynamic->getCreationPacketBytes(), '\0');
    dynamic->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    ByteReader reader(record);
    DynamicCreationRecord read;
    ASSERT_TRUE(read.read(reader));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(read.meshColours.size(), 255u);
    EXPECT_EQ(read.hiddenMeshes.size(), 255u);
    EXPECT_EQ(read.decals.size(), 255u);
    EXPECT_EQ(read.parts.size(), 255u);
}

} // namespace
} // namespace qvl::simulation
