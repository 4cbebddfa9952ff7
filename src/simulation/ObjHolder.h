#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "core/Logger.h"
#include "simulation/ObjectReplication.h"
#include "simulation/RemovedCreation.h"
#include "simulation/ScriptTableForgetting.h"
#include "simulation/SimClock.h"
#include "simulation/SimObject.h"

struct lua_State;

namespace qvl::simulation {

// The registry of one kind of replicated object (T derives from simulation::SimObject), one per
// kind on each side, and the only creator and destroyer of its objects. It gives each object an
// id unique within the kind (never reused), finds objects by id and, on the server (a registry
// with an ObjectReplication), queues creations and deletions for the next replication pass. Main
// thread only.
template <typename T>
class ObjHolder {
public:
    uint32_t nextId = 0;
    simulation::SimObjectType kind;
    std::vector<std::shared_ptr<T>> objects; // creation order; ascending ids on the server
    std::vector<uint32_t> pendingDeletions;
    // Server only: what the next pass announces, in creation order; an object removed before
    // it is held by its record (RemovedCreation).
    std::vector<std::shared_ptr<simulation::SimObject>> pendingCreations;
    std::unique_ptr<ObjectReplication> replication; // null on a client
    std::string luaMetatable;
    std::string luaPtrMetatable;
    lua_State* luaState = nullptr;

    // A kind of 0 logs "ObjHolder::ObjHolder object type invalid"; the registry is still made.
    ObjHolder(simulation::SimObjectType kind, std::unique_ptr<ObjectReplication> replication)
        : kind(kind), replication(std::move(replication)) {
        if (kind == simulation::SimObjectType::invalid)
            error("ObjHolder::ObjHolder object type invalid");
    }
    ObjHolder(ObjHolder const&) = delete;
    ObjHolder& operator=(ObjHolder const&) = delete;
    ~ObjHolder() { releaseAll(); }

    // Constructs an object and registers it: self, listed, next id, creation time, onCreation,
    // and on the server queued for announcement.
    template <typename... Args>
    std::shared_ptr<T> create(Args&&... args) {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        adopt(object);
        return object;
    }
    // The same for an object of a derived kind, such as an item in the dynamics' registry.
    template <typename U, typename... Args>
    std::shared_ptr<U> createDerived(Args&&... args) {
        auto object = std::make_shared<U>(std::forward<Args>(args)...);
        adopt(object);
        return object;
    }
    // Client: the object of a creation record, made with the server's id.
    template <typename... Args>
    std::shared_ptr<T> createWithID(uint32_t serverId, Args&&... args) {
        clientSetNextId(serverId);
        return create(std::forward<Args>(args)...);
    }
    template <typename U, typename... Args>
    std::shared_ptr<U> createDerivedWithID(uint32_t serverId, Args&&... args) {
        clientSetNextId(serverId);
        return createDerived<U>(std::forward<Args>(args)...);
    }

    // Registers an object made elsewhere, as `create` does after construction.
    void adopt(std::shared_ptr<T> const& object) {
        object->self = object;
        objects.push_back(object);
        if (!byId.try_emplace(nextId, object.get()).second)
            shadowedIds++;
        object->id = nextId++;
        // On the clock that the records' ages and intervals are measured on, cut to 32 bits.
        object->creationTime = simulation::simulationNowMS32();
        object->onCreation();
        if (replication)
            pendingCreations.push_back(object);
    }

    // Client: the next adopted object takes this id (the server's).
    void clientSetNextId(uint32_t id) {
        if (replication)
            error("clientSetNextId should only be called from the client!");
        nextId = id;
    }

    // The first listed object with that id, or empty. Answered through an index kept in step
    // with `objects`, so it costs the same however many objects there are.
    std::shared_ptr<T> find(uint32_t const& id) const {
        auto entry = byId.find(id);
        if (entry == byId.end())
            return nullptr;
        return std::shared_ptr<T>(entry->second->self, entry->second);
    }

    // Removes a registered object: its id queued for deletion, its script table forgotten,
    // requestDestruction called, its self released, unlisted, and the caller's pointer emptied.
    // One that is not listed logs "Pointer not found in objHolder" and changes nothing.
    // True when it was listed.
    bool destroy(std::shared_ptr<T>& object) {
        auto entry = object ? std::find(objects.begin(), objects.end(), object) : objects.end();
        if (entry == objects.end()) {
            LogScope scope("objHolder::destroy");
            error("Pointer not found in objHolder");
            return false;
        }
        uint32_t id = object->getID();
        if (replication) { // a client never sends removals: its queue would only grow
            // One made since the last pass is still announced, and then its removal: every
            // player hears of every object (one who joined meanwhile was sent it already with
            // the whole world). Its record stands in the queue in its place, so the object goes
            // now.
            auto queued = std::find(pendingCreations.begin(), pendingCreations.end(), object);
            if (queued != pendingCreations.end())
                *queued = std::make_shared<RemovedCreation>(*object);
            pendingDeletions.push_back(id);
        }
        simulation::forgetScriptTable(luaState, kind, id);
        object->requestDestruction();
        object->self.reset();
        objects.erase(entry);
        unindex(object.get());
        object.reset();
        return true;
    }
    // Client: removes the first object with that id; none logs "Pointer not found in objHolder".
    void destroyByID(uint32_t id) {
        auto object = find(id);
        destroy(object);
    }

    // Server, once per tick: the replication pass. With no player connected the queues are
    // emptied unsent; otherwise, when the kind's pass is due, the queued creations and removals go
    // to every player with its join data, then each player gets the updates of this pass by
    // distance within its budget for the tick.
    void sendRecent() {
        if (!replication)
            return;
        if (!replication->anyoneConnected()) {
            pendingCreations.clear();
            pendingDeletions.clear();
            return;
        }
        if (!replication->due(kind))
            return;
        std::vector<simulation::SimObject*> created;
        created.reserve(pendingCreations.size());
        for (auto const& object : pendingCreations)
            created.push_back(object.get());
        replication->beginPass(kind, created, pendingDeletions);
        pendingCreations.clear();
        pendingDeletions.clear();
        for (auto const& object : objects)
            if (object->requiresNetUpdate())
                replication->collect(*object);
        replication->finishPass();
    }

    // Server: a joining player's whole world, every listed object in creation packets handed to
    // `send`, each asked for a full update. Nothing on a client.
    void writeAllCreations(std::function<void(unsigned char const*, size_t)> const& send) {
        if (!replication)
            return;
        std::vector<simulation::SimObject*> all;
        all.reserve(objects.size());
        for (auto const& object : objects) {
            object->requireFullNetUpdate();
            all.push_back(object.get());
        }
        replication->writeCreationPackets(kind, all, send);
    }

    // Empties a server registry at shutdown.
    void clear() {
        releaseAll();
        simulation::forgetScriptTables(luaState, kind);
        pendingCreations.clear();
        pendingDeletions.clear();
    }

    // Listed objects hidden behind an earlier one with the same id; while there are none, a
    // destroy needs no scan of the list.
    size_t hiddenDuplicates() const { return shadowedIds; }

private:
    void releaseAll() {
        for (auto& object : objects) {
            object->requestDestruction();
            object->self.reset();
            object.reset();
        }
        objects.clear();
        byId.clear();
        shadowedIds = 0;
    }

    // Drops the object from the index; another listed object with the same id (a client can be
    // sent one twice) then becomes the one found.
    void unindex(T* gone) {
        auto entry = byId.find(gone->getID());
        if (entry == byId.end())
            return;
        if (entry->second != gone) {
            // It was itself hidden behind an earlier object with its id.
            shadowedIds--;
            return;
        }
        byId.erase(entry);
        if (shadowedIds == 0)
            return;
        for (auto const& object : objects)
            if (object->getID() == gone->getID()) {
                byId.emplace(object->getID(), object.get());
                shadowedIds--;
                return;
            }
    }

    // Every listed object by id; for an id listed twice, the first in `objects`.
    std::unordered_map<uint32_t, T*> byId;
    size_t shadowedIds = 0; // listed objects hidden behind an earlier one with their id
};

// The lookup by id in `registry` for code that knows its objects only as `Base` (a rope knows
// vehicles as VehicleAnchor); empty without a registry.
template <typename Base, typename T>
std::function<std::shared_ptr<Base>(uint32_t id)> lookupIn(ObjHolder<T> const* registry) {
    if (!registry)
        return {};
    return [registry](uint32_t id) -> std::shared_ptr<Base> { return registry->find(id); };
}

} // namespace qvl::simulation
