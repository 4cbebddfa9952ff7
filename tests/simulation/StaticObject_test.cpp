/*
 * Checks static objects from the server's records to the client's copies. The fixture loads a type
 * on the server side, sends it through a type packet to make the client's type, and keeps one
 * registry for each side in a shared physics world. Tests write creation and update records from a
 * server object, compare them with bytes written out by hand, and feed them to the client's
 * readers. Others cover appearance packets, the way from a body back to its object, removal from
 * the world, and damaged records that must be refused or repaired.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/StaticObject.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::simulation {
namespace {

std::string staticHex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, because a negative char would shift to a negative index into the digits.
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string staticUnhex(std::string const& text) {
    std::string out;
    // Takes two digits at a time; a single digit left at the end is ignored, and text that is not
    // hex makes stoi throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// A server type of four meshes (m0..m3) and its client copy, in a world of their own.
class StaticObjectTest : public ::testing::Test {
protected:
    StaticObjectTest() {
        std::string obj;
        for (int i = 0; i < 4; i++) {
            std::string x = std::to_string(i);
            // Vertex numbers in an OBJ file start at 1 and run on across its objects, so mesh m2
            // uses vertices 7, 8 and 9.
            obj += "o m" + x + "\nv " + x + " 0 0\nv " + x + " 1 0\nv " + x + " 0 1\nf " + std::to_string(3 * i + 1) +
                   " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
        }
        // Both files must exist before the load, which finds them by relative name because the
        // temporary folder is already the working directory.
        qvl::test::writeFile(dir / "four.obj", obj);
        qvl::test::writeFile(dir / "four.txt", "file\tfour.obj\n");
        type->serverSideLoad("four.txt", 0, glm::vec3(1.0f));
        std::string popup, packet = type->createTypePacket();
        // The client's type is built from the packet alone, so the tests also depend on that
        // packet carrying the model.
        clientType->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr,
                                   popup);
        clientTypes.push_back(clientType);
    }
    ~StaticObjectTest() override {
        // Members outlive the destructor's body, so the objects in both registries go while their
        // world and types still exist.
        server.reset();
        client.reset();
    }

    std::string creationRecord(StaticObject const& object) {
        // The writer gets only a bare pointer, so the announced size must cover everything it
        // writes.
        std::string record(object.getCreationPacketBytes(), '\0');
        object.addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
        return record;
    }
    std::shared_ptr<StaticObject> make() {
        // Position and rotation match plainHead. So does the id, but only for the first object of
        // a test, since the next one gets id 1.
        return server->create(world, type, btVector3(1, 2, 3), btQuaternion(0, 0, 0, 1));
    }

    qvl::test::TempDir dir;
    // Declared after dir, so the working directory is restored before the folder is removed.
    qvl::test::ScopedCurrentPath cwd{dir.path()};
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::shared_ptr<DynamicType> type = std::make_shared<DynamicType>();
    std::shared_ptr<DynamicType> clientType = std::make_shared<DynamicType>();
    std::vector<std::shared_ptr<DynamicType>> clientTypes;
    std::unique_ptr<simulation::ObjHolder<StaticObject>> server =
        std::make_unique<simulation::ObjHolder<StaticObject>>(SimObjectType::staticObject, nullptr);
    // Separate from the server's registry, so a copy can carry the same id as its original.
    std::unique_ptr<simulation::ObjHolder<StaticObject>> client =
        std::make_unique<simulation::ObjHolder<StaticObject>>(SimObjectType::staticObject, nullptr);
};

// type 0, id 0, position (1, 2, 3), identity rotation, friction 0.5, restitution 0.
std::string const plainHead = "00000000"
                              "00000000"
                              "0000803f"
                              "00000040"
                              "00004040"
                              "00000000"
                              "00000000"
                              "00000000"
                              "0000803f"
                              "0000003f"
                              "00000000";

TEST_F(StaticObjectTest, CreationRecordsMatchHandWrittenBytes) {
    ASSERT_GE(type->model->meshes.size(), 4u);
    auto object = make();
    // After the 44 bytes of the head come the flags, where 02 means colliding, then the number of
    // coloured meshes and whether there is a highlight.
    EXPECT_EQ(staticHex(creationRecord(*object)), plainHead + "02"
                                                              "00"
                                                              "00"); // colliding, 47 bytes

    // Mesh 3 is coloured before mesh 0, but the record lists 0 first: entries go by mesh index and
    // not by the order of the calls.
    object->setMeshColor(3, {0, 1, 0, 1});
    object->setMeshColor(0, {1, 0, 0.5f, 1});
    object->setHighlight({0, 1, 0, 1}, 2);
    // Adds the lowest bit to the flags, so 02 becomes 03.
    object->setHiddenServer(true);
    std::string const full = plainHead + "03"
                                         "02"
                                         "00"
                                         "0000803f"
                                         "00000000"
                                         "0000003f"
                                         "0000803f"
                                         "03"
                                         "00000000"
                                         "0000803f"
                                         "00000000"
                                         "0000803f"
                                         "01"
                                         "00000000"
                                         "0000803f"
                                         "00000000"
                                         "0000803f"
                                         "00000040";
    std::string record = creationRecord(*object);
    // 44 for the head, 1 for flags, 1 for the count, 2 × 17 for the colours (index and four
    // floats), 1 for the highlight mark and 20 for its five floats: 101.
    EXPECT_EQ(record.size(), 101u);
    EXPECT_EQ(staticHex(record), full);

    // The client makes the same object from it.
    ByteReader reader(record);
    auto copy = readStaticCreation(reader, clientTypes, *client, world);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(copy->getPosition(), btVector3(1, 2, 3));
    EXPECT_TRUE(copy->modelInstance->hidden);
    EXPECT_TRUE(copy->colliding);
    // Writing the copy out again covers what the checks above leave out, such as the id, the mesh
    // colours and the highlight.
    EXPECT_EQ(staticHex(creationRecord(*copy)), full);
}

TEST_F(StaticObjectTest, OneUpdateCarriesEveryChange) {
    auto object = make();
    EXPECT_FALSE(object->requiresNetUpdate());
    object->setHiddenServer(true);
    // Read just before the change, so the comparison below sees only what setColliding adds.
    uint64_t const groundChanges = world->groundChanges();
    object->setColliding(false);
    EXPECT_TRUE(object->getBody()->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // It no longer carries what rests on it: a vehicle asleep there must look at its ground again.
    EXPECT_GT(world->groundChanges(), groundChanges);
    ASSERT_TRUE(object->requiresNetUpdate());
    // Two floats, friction and restitution, and one byte of flags. The record holds the full state
    // and not the differences, so both setters share it.
    EXPECT_EQ(object->getUpdatePacketBytes(), 9u);
    std::string update(9, '\0');
    object->addToUpdatePacket(reinterpret_cast<unsigned char*>(update.data()));
    EXPECT_EQ(staticHex(update), "0000003f"
                                 "00000000"
                                 "01");
    // Writing the record uses up the request, so the same change is not sent twice.
    EXPECT_FALSE(object->requiresNetUpdate());

    // Comes from a fresh object, so the copy starts visible and colliding and the checks below can
    // only pass through the update.
    std::string created = creationRecord(*make());
    ByteReader creation(created);
    auto copy = readStaticCreation(creation, clientTypes, *client, world);
    ASSERT_NE(copy, nullptr);
    ByteReader reader(update);
    ASSERT_TRUE(copy->readUpdateRecord(reader));
    EXPECT_TRUE(copy->modelInstance->hidden);
    EXPECT_FALSE(copy->colliding);
    // Not-a-number friction from outside leaves the body's as it was.
    std::string bad = staticUnhex("0000c07f"
                                  "0000803f"
                                  "02");
    ByteReader badReader(bad);
    // The record as a whole is accepted: only the friction is dropped, while restitution 1 from
    // the same bytes takes effect.
    ASSERT_TRUE(copy->readUpdateRecord(badReader));
    EXPECT_FLOAT_EQ(copy->getBody()->getFriction(), 0.5f);
    EXPECT_FLOAT_EQ(copy->getBody()->getRestitution(), 1.0f);
    // One byte short of the 9 a record needs.
    ByteReader shortReader(bad.data(), 8);
    EXPECT_FALSE(copy->readUpdateRecord(shortReader));
}

TEST_F(StaticObjectTest, AppearancePackets) {
    auto object = make();
    // Looked up by name, because the packet carries the mesh's index in the loaded model, which
    // need not follow the file's order.
    int mesh = type->model->getMeshIdx("m2");
    ASSERT_GE(mesh, 0);
    std::string packet = object->setMeshColor("m2", {1, 0, 0.5f, 1});
    // The index takes one byte, and the colour follows as four little-endian floats, so 0.5
    // appears as 0000003f.
    EXPECT_EQ(staticHex(packet), "0c"
                                 "02"
                                 "00000000" +
                                     staticHex(std::string(1, char(mesh))) +
                                     "0000803f"
                                     "00000000"
                                     "0000003f"
                                     "0000803f");
    // Has no mesh byte, since a highlight covers the whole object; the last float is the 2 passed
    // in.
    EXPECT_EQ(staticHex(object->makeHighlightPacket({0, 1, 0, 1}, 2)), "0f"
                                                                       "02"
                                                                       "00000000"
                                                                       "00000000"
                                                                       "0000803f"
                                                                       "00000000"
                                                                       "0000803f"
                                                                       "00000040");

    qvl::test::LogCapture log;
    // An unknown mesh name gives an empty packet, so a caller has to check for one before sending.
    EXPECT_EQ(object->setMeshColor("nope", {1, 1, 1, 1}), "");
    EXPECT_TRUE(log.has("Mesh nope not found in model")) << log.dump();
}

TEST_F(StaticObjectTest, BodyLeadsBackAndLeavesItsOwnWorld) {
    auto object = make();
    EXPECT_EQ(staticFromBody(object->getBody()), object);
    // A new static body starts asleep.
    EXPECT_EQ(object->getBody()->getActivationState(), ISLAND_SLEEPING);
    {
        // This capture has its own scope, so the error expected here does not reach the one
        // checked at the end of the test.
        qvl::test::LogCapture log;
        auto dynamicType = std::make_shared<DynamicType>();
        dynamicType->serverSideLoad("four.txt", 1, glm::vec3(1.0f));
        auto body = dynamicType->createBody();
        EXPECT_EQ(staticFromBody(body->get()), nullptr);
        EXPECT_TRUE(log.has("btRigidBody expected to have static type but didn't"));
    }

    // Destroyed: the body leaves the world it is in.
    btRigidBody* rigid = object->getBody();
    ASSERT_TRUE(world->hasBody(rigid));
    // The test must not use rigid after the destruction, so it follows the object through a weak
    // pointer and the body through the world's count.
    std::weak_ptr<StaticObject> watch = object;
    qvl::test::LogCapture log;
    server->destroy(object);
    object.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), 1); // only the ground plane
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(StaticObjectTest, HostileCreationRecords) {
    std::string good = creationRecord(*make());
    struct Case {
        char const* name;
        std::string bytes;
        bool made;
    };
    std::string nanPosition = good;
    // Bytes 8 to 11 are the x position, after the type and the id.
    nanPosition.replace(8, 4, staticUnhex("0000c07f"));
    std::string zeroRotation = good;
    // Bytes 32 to 35 are w, the only part of the identity rotation that is not zero, so clearing
    // it leaves a quaternion of length 0.
    zeroRotation.replace(32, 4, staticUnhex("00000000"));
    std::string hugeRotation = good; // finite components whose length overflows a float
    // Each component is about 1e30, whose square is beyond a float's range, so dividing by the
    // length cannot work.
    hugeRotation.replace(20, 16, staticUnhex("caf24971caf24971caf24971caf24971"));
    std::string hugeCount = good;
    // Byte 45 is the number of coloured meshes: it claims 200 entries where a single byte follows.
    hugeCount[45] = char(200);
    std::string unknownType = good;
    // The client knows one type, number 0, so 9 leads nowhere.
    unknownType[0] = 9;
    for (Case const& c : {Case{"short", good.substr(0, 46), false}, Case{"nan position", nanPosition, false},
                          Case{"zero rotation", zeroRotation, true}, Case{"huge rotation", hugeRotation, true},
                          Case{"huge count", hugeCount, false}, Case{"unknown type", unknownType, false}}) {
        qvl::test::LogCapture log;
        ByteReader reader(c.bytes);
        auto object = readStaticCreation(reader, clientTypes, *client, world);
        EXPECT_EQ(object != nullptr, c.made) << c.name;
        // A refused record logs exactly one error, and a repaired one logs none.
        EXPECT_EQ(log.errors().size(), c.made ? 0u : 1u) << c.name << log.dump();
        if (object) {
            // Both unusable rotations become the identity, so the object is still made, whereas a
            // bad position refuses the record.
            EXPECT_EQ(object->getBody()->getWorldTransform().getRotation(), btQuaternion(0, 0, 0, 1));
        }
    }
}

} // namespace
} // namespace qvl::simulation
