#pragma once

// A client copy of a model vehicle whose model instance plays animations, fed the animation bytes
// of update records and loop lists, for the fuzzer and for the regression test that replays its
// corpus. The model is the default game's buggy with its "steer" slice and two more slices of its
// track (animation ids 0 to 2; the copy steers with 0), its four wheels as the default game gives
// them. Beside the copy stands the server's record of the same vehicle, whose animation calls
// make the records that a real server would send.
//
// Needs an OpenGL context (Xvfb) and, for loadBuggyModel, the game folder as working directory;
// the model is made once per process and outlives the copies, as does the client's physics world
// that the copy is finished in (a server in the same process keeps its own).
//
// The pieces of an input (FuzzSupport's framing) go to `apply(selector, bytes)`, by selector
// modulo 4:
//   0  server calls, two bytes each: an operation (startLoop, stopLoop, playOneShot, modulo 3)
//      and an id (the byte as a signed number, -128..127; with the operation's top bit set
//      255 - 2 × (byte & 127) instead, which reaches past the last id), then the server's update
//      record goes to the copy, which must end with the server's loop list;
//   1  the animation bytes of an update record after a well-formed head and wheel part;
//   2  a whole update record as it arrives;
//   3  the bytes as a loop list given to syncLoops.
// After each piece the copy is drawn for 16 ms: the interpolated pose, the steering, the model
// instance's playbacks and its instance buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Animation.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/TextureManager.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::fuzz {

// The buggy's client model with its three slices; null when it does not load.
inline std::shared_ptr<simulation::DynamicType>
loadBuggyModel(std::shared_ptr<graphics::TextureManager> const& textures) {
    auto type = std::make_shared<simulation::DynamicType>();
    type->typeID = 0;
    type->model = std::make_shared<graphics::Model>("Assets/buggy/buggy.txt", textures, glm::vec3(1.0f));
    if (!type->model->loaded)
        return nullptr;
    struct Slice {
        char const* name;
        float start, end, rate;
    };
    for (Slice slice : {Slice{"steer", 0, 1000, 1}, Slice{"first", 0, 400, 0.04f}, Slice{"second", 300, 1000, 2}}) {
        graphics::Animation animation;
        animation.name = slice.name;
        animation.start = slice.start;
        animation.end = slice.end;
        animation.rate = slice.rate;
        animation.fadeIn = 50;
        animation.fadeOut = 50;
        type->model->addAnimation(animation, -1);
    }
    return type;
}

class VehicleAnimationCopy {
public:
    VehicleAnimationCopy(std::shared_ptr<simulation::DynamicType> const& buggy,
                         std::shared_ptr<simulation::PhysicsWorld> const& clientWorld)
        : world(clientWorld), type(buggy), serverSide(simulation::SimObjectType::vehicle, nullptr),
          clientSide(simulation::SimObjectType::vehicle, nullptr) {
        server = serverSide.create();
        copy = clientSide.createWithID(server->getID());
        for (auto* vehicle : {server.get(), copy.get()}) {
            vehicle->modelTypeId = static_cast<int32_t>(type->typeID);
            vehicle->steeringAnimationId = 0;
            vehicle->steeringAnimationAngle = 0.5f;
            vehicle->wheels.resize(4);
            for (size_t wheel = 0; wheel < 4; wheel++) {
                vehicle->wheels[wheel].connectionPoint =
                    glm::vec3(wheel % 2 ? 2.3f : -2.3f, 0.1f, wheel < 2 ? -2.8f : 2.8f);
                vehicle->wheels[wheel].steerAngle = wheel < 2 ? 0.5f : 0.0f;
            }
        }
        copy->hasDrawnTransform = true;
        copy->finishClient(world, nullptr, nullptr, nullptr, {type});
    }
    ~VehicleAnimationCopy() {
        clientSide.clear();
        serverSide.clear();
    }
    VehicleAnimationCopy(VehicleAnimationCopy const&) = delete;
    VehicleAnimationCopy& operator=(VehicleAnimationCopy const&) = delete;

    // One piece (above); false when its record did not fit, which the client drops.
    bool apply(uint8_t selector, std::string const& bytes) {
        bool read = true;
        switch (selector % 4) {
        case 0:
            for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
                uint8_t operation = static_cast<uint8_t>(bytes[at]);
                int id = static_cast<int8_t>(bytes[at + 1]);
                if (operation & 0x80)
                    id = 255 - (id & 0x7f) * 2;
                if (operation % 3 == 0)
                    server->startLoop(id);
                else if (operation % 3 == 1)
                    server->stopLoop(id);
                else
                    server->playOneShot(id);
            }
            read = readRecord(serverRecord(), true);
            break;
        case 1: {
            std::string record = serverRecord();
            record.resize(animationBytesAt());
            read = readRecord(record + bytes, false);
            break;
        }
        case 2:
            read = readRecord(bytes, false);
            break;
        default:
            copy->syncLoops(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            break;
        }
        copy->updateSnapshot(16.0f);
        if (copy->bodyModel)
            copy->bodyModel->update(16.0f, false);
        return read;
    }

    // Whether the copy looks sound: a model instance, a finite drawn pose and, after a record the
    // server wrote, the server's loop list (checked by apply's callers through `mismatch`).
    bool sound() const {
        glm::vec3 const& p = copy->drawnPosition;
        return copy->bodyModel && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && !mismatch;
    }

    std::shared_ptr<simulation::PhysicsWorld> world;
    std::shared_ptr<simulation::DynamicType> type;
    simulation::ObjHolder<vehicles::Vehicle> serverSide;
    simulation::ObjHolder<vehicles::Vehicle> clientSide;
    std::shared_ptr<vehicles::Vehicle> server;
    std::shared_ptr<vehicles::Vehicle> copy;
    // A record of the server's left the copy with another loop list.
    bool mismatch = false;

private:
    // Where the animation bytes of an update record start: after the interval, position,
    // rotation, velocity, flags and three bytes a wheel.
    size_t animationBytesAt() const { return 26 + 3 * copy->wheels.size(); }

    std::string serverRecord() {
        std::string record(server->getUpdatePacketBytes(), '\0');
        server->addToUpdatePacket(reinterpret_cast<unsigned char*>(record.data()));
        return record;
    }

    // Measures the record as the update applier does and reads it when it fits.
    bool readRecord(std::string const& record, bool fromServer) {
        auto const* data = reinterpret_cast<unsigned char const*>(record.data());
        unsigned size = copy->readUpdateBytes(data, record.size());
        if (size == 0)
            return false;
        copy->readUpdate(data, 100.0f);
        if (fromServer && (size != record.size() || copy->loopList != server->loopList))
            mismatch = true;
        return true;
    }
};

} // namespace qvl::fuzz
