#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/ObjHolder.h"

namespace qvl {
class ByteReader;
}

namespace qvl::simulation {

class Dynamic;
class DynamicType;
class PhysicsWorld;

// A dynamic's creation record (inside packet 3) as read by a client, before it is applied.
// Dynamic::addToCreationPacket is the writing side.
struct DynamicCreationRecord {
    struct Part {
        std::string slot;
        std::string typeName;
        glm::vec4 colour{1.0f};
        float scale = 1.0f;
    };

    uint32_t id = 0;
    uint32_t typeID = 0;
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::vector<std::pair<unsigned char, glm::vec4>> meshColours;
    bool highlighted = false;
    glm::vec4 highlightColour{0.0f};
    float highlightStrength = 0;
    float buoyancy = 1.3f;
    glm::vec3 scale{1.0f};
    std::vector<std::pair<unsigned char, std::string>> decals;
    std::string nameTag;
    glm::vec3 nameTagColour{1.0f};
    std::vector<unsigned char> loops;
    std::vector<Part> parts;
    std::vector<unsigned char> hiddenMeshes;
    unsigned char kind = 0;
    std::vector<unsigned char> kindData;

    // Reads one record; false (and the reader failed) when it does not fit or its kind is
    // unknown. Values that are not finite are replaced by their defaults.
    bool read(ByteReader& reader);

    // Client: gives a dynamic made from this record (a plain one or an item) everything the
    // record carries besides its id, type, placement and kind: colours, highlight, buoyancy,
    // scale, decals, name tag, looping animations, parts (models looked up among `types` by
    // script name) and hidden meshes.
    void applyTo(Dynamic& dynamic, std::vector<std::shared_ptr<DynamicType>> const& types) const;

    // Client: makes the record's object of `type` in `holder` with the server's id and its body
    // in `world` (an item for kind 1, with its state; a projectile that nothing collides with
    // for kind 2) and applies the record to it.
    std::shared_ptr<Dynamic> create(std::shared_ptr<DynamicType> const& type,
                                    std::vector<std::shared_ptr<DynamicType>> const& types,
                                    simulation::ObjHolder<Dynamic>& holder, std::shared_ptr<PhysicsWorld> const& world,
                                    float snapshotTarget) const;
};

// Client: reads one dynamic creation record and makes the dynamic in `holder` with the server's id,
// its body in `world`. A record that does not fit, names a type this client has not loaded or a
// kind it cannot make logs one error and gives null; the caller then stops reading the packet.
std::shared_ptr<Dynamic> readDynamicCreation(ByteReader& reader, std::vector<std::shared_ptr<DynamicType>> const& types,
                                             simulation::ObjHolder<Dynamic>& holder,
                                             std::shared_ptr<PhysicsWorld> const& world);

} // namespace qvl::simulation
