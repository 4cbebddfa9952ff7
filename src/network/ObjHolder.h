#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "simulation/SimClock.h"

namespace qvl::network {

// The registry of one kind of replicated object (T derives from simulation::SimObject), one per
// kind on each side, and the only creator and destroyer of its objects. So far it keeps the
// ids, the object list and, on the server, the queues of creations and deletions for the next
// packets; sending them, and forgetting an object's cached script table, come with the
// networking and scripting subsystems. Main thread only.
template <typename T>
class ObjHolder {
public:
    uint32_t idCounter = 0;                     // the next id; ids are never reused
    std::vector<std::shared_ptr<T>> objects;    // in creation order
    std::vector<std::shared_ptr<T>> newObjects; // server: queued for the next creation packet
    std::vector<uint32_t> removedIds;           // server: queued for the next deletion packet

    explicit ObjHolder(bool serverSide) : serverSide(serverSide) {}
    ObjHolder(ObjHolder const&) = delete;
    ObjHolder& operator=(ObjHolder const&) = delete;

    // Constructs an object, registers it (self, id, creation time), calls onCreation and, on
    // the server, queues it for the next creation packet.
    template <typename... Args>
    std::shared_ptr<T> create(Args&&... args) {
        return registerObject(std::make_shared<T>(std::forward<Args>(args)...), idCounter);
    }

    // The client's creation from a creation packet: the object gets the server's id.
    template <typename... Args>
    std::shared_ptr<T> createWithID(uint32_t serverId, Args&&... args) {
        return registerObject(std::make_shared<T>(std::forward<Args>(args)...), serverId);
    }

    // The same for an object of a derived kind, such as an item in the dynamics' registry.
    template <typename U, typename... Args>
    std::shared_ptr<U> createDerived(Args&&... args) {
        auto object = std::make_shared<U>(std::forward<Args>(args)...);
        registerObject(object, idCounter);
        return object;
    }
    template <typename U, typename... Args>
    std::shared_ptr<U> createDerivedWithID(uint32_t serverId, Args&&... args) {
        auto object = std::make_shared<U>(std::forward<Args>(args)...);
        registerObject(object, serverId);
        return object;
    }

    // Destroys a registered object: queues its id (server), calls requestDestruction, releases
    // its self and drops the registry's pointer; it dies when the last outside holder lets go.
    // An object this registry does not hold is reported and left alone (false).
    bool destroy(std::shared_ptr<T>& object) {
        auto entry = std::find(objects.begin(), objects.end(), object);
        if (!object || entry == objects.end()) {
            error("ObjHolder::destroy: the object is not in this registry");
            return false;
        }
        if (serverSide)
            removedIds.push_back(object->getID());
        newObjects.erase(std::remove(newObjects.begin(), newObjects.end(), object), newObjects.end());
        object->requestDestruction();
        object->self.reset();
        objects.erase(entry);
        return true;
    }

    // The first object with that id, or empty.
    std::shared_ptr<T> find(uint32_t id) const {
        for (auto const& object : objects)
            if (object->getID() == id)
                return object;
        return nullptr;
    }

    ~ObjHolder() {
        while (!objects.empty()) {
            std::shared_ptr<T> last = objects.back();
            destroy(last);
        }
    }

private:
    std::shared_ptr<T> registerObject(std::shared_ptr<T> object, uint32_t id) {
        object->self = object;
        objects.push_back(object);
        idCounter = id;
        object->id = idCounter++;
        // On the clock that the records' ages and intervals are measured on, cut to 32 bits.
        object->creationTime = simulation::simulationNowMS32();
        object->onCreation();
        if (serverSide)
            newObjects.push_back(object);
        return object;
    }

    bool serverSide;
};

} // namespace qvl::network
