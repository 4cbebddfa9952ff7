#pragma once

// Reads a stream of dynamic records the way a client meets them, for the fuzzer and for the
// regression test that replays its corpus: a tag byte, then a creation record (tag bit 0
// clear) or an update record for the newest dynamic (tag bit 0 set; bit 1: predicted here).
// The first record that does not fit ends the stream, as it ends a packet.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteReader.h"
#include "graphics/Animation.h"
#include "graphics/Model.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"

namespace qvl::fuzz {

// The model that the record streams' type shows, relative to the repository's tests/data: a
// real model, so that mesh colours, decals, hidden meshes, parts and animations of the records
// reach a model instance.
inline constexpr char const* recordStreamModel = "models/two_animations.txt";

// Type 0 as a client would have it: the server's type with two named animations (slices of the
// model's track, as scripts add them) and the script name "part", so that a record can mount
// it as a part, sent through packet 2 and read back. The model is read from `testData` (the
// repository's tests/data), which is the working folder only while it loads. Empty when the
// model did not load.
inline std::vector<std::shared_ptr<simulation::DynamicType>>
makeRecordStreamTypes(std::filesystem::path const& testData) {
    struct WorkingFolder {
        std::filesystem::path previous = std::filesystem::current_path();
        ~WorkingFolder() { std::filesystem::current_path(previous); }
    } restore;
    std::filesystem::current_path(testData);
    simulation::DynamicType server;
    server.serverSideLoad(recordStreamModel, 0, glm::vec3(1.0f));
    if (!server.model || server.model->path != recordStreamModel || !server.model->loaded)
        return {};
    for (char const* name : {"first", "second"}) {
        graphics::Animation animation;
        animation.start = 0;
        animation.end = 1;
        animation.name = name;
        server.model->addAnimation(animation, -1);
    }
    server.isItem = true;
    server.scriptName = "part";
    auto client = std::make_shared<simulation::DynamicType>();
    std::string popup, packet = server.createTypePacket();
    client->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    if (!client->loaded || !client->model || !client->model->loaded)
        return {};
    return {client};
}

// The fuzz targets' form: a target whose type has no real model would exercise little, so it
// stops at once.
inline std::vector<std::shared_ptr<simulation::DynamicType>>
recordStreamTypesOrAbort(std::filesystem::path const& testData) {
    auto types = makeRecordStreamTypes(testData);
    if (types.empty()) {
        std::fprintf(stderr, "the record streams' model %s did not load from %s\n", recordStreamModel,
                     testData.string().c_str());
        std::abort();
    }
    return types;
}

inline size_t readDynamicRecordStream(ByteReader& reader,
                                      std::vector<std::shared_ptr<simulation::DynamicType>> const& types,
                                      simulation::ObjHolder<simulation::Dynamic>& holder,
                                      std::shared_ptr<simulation::PhysicsWorld> const& world) {
    size_t records = 0;
    std::shared_ptr<simulation::Dynamic> newest;
    while (reader.ok() && !reader.atEnd()) {
        unsigned char tag = reader.readU8();
        if (!(tag & 1)) {
            newest = simulation::readDynamicCreation(reader, types, holder, world);
            if (!newest)
                break;
        } else if (!newest || !newest->readUpdateRecord(reader, 4, (tag & 2) != 0)) {
            break;
        }
        records++;
    }
    return records;
}

} // namespace qvl::fuzz
