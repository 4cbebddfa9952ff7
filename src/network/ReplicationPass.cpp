#include "network/ReplicationPass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/NetRelevanceSettings.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "network/UpdateIdCode.h"

namespace qvl::network {

namespace {

constexpr double passPeriodMs = 25;
constexpr size_t kindCount = 256;

// Each kind's last pass, in whole milliseconds; negative until the kind's first call with a
// player connected.
std::array<double, kindCount>& lastPassMs() {
    static std::array<double, kindCount> times = [] {
        std::array<double, kindCount> fresh;
        fresh.fill(-1);
        return fresh;
    }();
    return times;
}

// Whether the id limit of the update codes was reported for a kind (once per kind).
std::array<bool, kindCount>& idLimitReported() {
    static std::array<bool, kindCount> reported{};
    return reported;
}

} // namespace

std::function<double()> ReplicationPass::clock = [] { return getTicksMS(); };

ReplicationPass::ReplicationPass(Server const& server, simulation::SimObjectType kind, Buffers buffers,
                                 uint32_t passCounter)
    : server(server), kind(kind), buffers(buffers), passCounter(passCounter) {}

bool ReplicationPass::anyoneConnected(Server const& server) { return server.getNumClients() > 0; }

bool ReplicationPass::due(simulation::SimObjectType kind) {
    double now = std::floor(clock());
    double& last = lastPassMs()[static_cast<unsigned char>(kind)];
    if (last < 0)
        last = now;
    if (now - last < passPeriodMs)
        return false;
    last = now;
    return true;
}

void ReplicationPass::resetClocks() {
    lastPassMs().fill(-1);
    idLimitReported().fill(false);
}

char const* ReplicationPass::kindName(simulation::SimObjectType kind) {
    switch (kind) {
    case simulation::SimObjectType::dynamic:
        return "dynamic";
    case simulation::SimObjectType::staticObject:
        return "static object";
    case simulation::SimObjectType::light:
        return "light";
    case simulation::SimObjectType::emitter:
        return "emitter";
    case simulation::SimObjectType::vehicle:
        return "vehicle";
    case simulation::SimObjectType::rope:
        return "rope";
    default:
        return "object";
    }
}

void ReplicationPass::writeCreationPackets(simulation::SimObjectType kind,
                                           std::span<simulation::SimObject* const> objects,
                                           std::function<void(unsigned char const*, size_t)> const& send) {
    std::vector<unsigned char> packet;
    size_t records = 0;
    auto flush = [&] {
        if (records == 0)
            return;
        packet[2] = static_cast<unsigned char>(records);
        send(packet.data(), packet.size());
        records = 0;
    };
    for (simulation::SimObject* object : objects) {
        size_t bytes = object->getCreationPacketBytes();
        if (bytes > mostRecordBytes) {
            // No packet can carry it; the objects queued behind it must still reach the players.
            error(std::string("Skipping ") + kindName(kind) + " " + std::to_string(object->getID()) +
                  ": its creation record of " + std::to_string(bytes) + " bytes does not fit in a packet");
            continue;
        }
        if (records > 0 && (packet.size() - headerBytes + bytes > mostRecordBytes || records >= mostRecords))
            flush();
        if (records == 0)
            packet.assign({creationType, static_cast<unsigned char>(kind), 0});
        size_t at = packet.size();
        packet.resize(at + bytes);
        object->addToCreationPacket(packet.data() + at);
        records++;
    }
    flush();
}

void ReplicationPass::sendCreations(std::span<simulation::SimObject* const> created) {
    writeCreationPackets(kind, created, [this](unsigned char const* data, size_t length) {
        server.broadcast(reinterpret_cast<char const*>(data), static_cast<unsigned>(length), PacketChannel::events);
    });
}

void ReplicationPass::sendRemovals(std::vector<uint32_t> const& removed) {
    for (size_t start = 0; start < removed.size(); start += mostRecords) {
        size_t count = std::min(mostRecords, removed.size() - start);
        packet.assign({removalType, static_cast<unsigned char>(kind), static_cast<unsigned char>(count)});
        for (size_t index = start; index < start + count; index++) {
            uint32_t id = removed[index];
            for (int shift = 0; shift < 32; shift += 8)
                packet.push_back(static_cast<unsigned char>(id >> shift));
        }
        server.broadcast(reinterpret_cast<char const*>(packet.data()), static_cast<unsigned>(packet.size()),
                         PacketChannel::events);
    }
}

void ReplicationPass::beginUpdates() {
    buffers.updateBytes.clear();
    buffers.pendingUpdates.clear();
}

void ReplicationPass::collect(simulation::SimObject& object) {
    // The update counts as taken, whether or not a record can be sent.
    object.updatePending = false;
    PendingObjectUpdate entry;
    entry.id = object.getID();
    entry.offset = static_cast<uint32_t>(buffers.updateBytes.size());
    entry.length = object.getUpdatePacketBytes();
    entry.hasRelevancePosition = object.getNetRelevancePosition(entry.relevancePosition);
    entry.object = &object;
    if (entry.id >= UpdateIdCode::firstUncodableId) {
        // A masked id would name another object on the clients: no updates for it at all.
        object.updateRequested = false;
        bool& reported = idLimitReported()[static_cast<unsigned char>(kind)];
        if (!reported) {
            reported = true;
            error(std::string("Object update not sent: ") + kindName(kind) + " id " + std::to_string(entry.id) +
                  " is beyond what an update packet can name");
        }
        return;
    }
    if (entry.length + 7 > mostRecordBytes) {
        object.updateRequested = false;
        error("Object update too large to send, skipping");
        return;
    }
    buffers.updateBytes.resize(entry.offset + entry.length);
    object.addToUpdatePacket(buffers.updateBytes.data() + entry.offset);
    entry.anchorsLaterOnes = object.lastUpdateAnchorsLaterOnes();
    buffers.pendingUpdates.push_back(entry);
}

void ReplicationPass::serveClients() {
    size_t count = server.getNumClients();
    for (size_t index = 0; index < count; index++) {
        std::shared_ptr<JoinedClient> client = server.getClientByIndex(static_cast<unsigned>(index));
        if (client)
            serveClient(*client);
    }
    for (size_t band = 0; band < nextWalkFrom.size(); band++)
        if (nextWalkFrom[band])
            buffers.walkFrom[band] = *nextWalkFrom[band];
}

void ReplicationPass::serveClient(JoinedClient& client) {
    // Before its world's creations were sent a player knows none of the objects.
    if (buffers.pendingUpdates.empty() || !client.joinDataSent || !client.finishedLoading)
        return;
    NetRelevanceSettings const& ranges = NetRelevanceSettings::current();
    float nearSquared = ranges.nearDistance * ranges.nearDistance;
    float midSquared = ranges.midDistance * ranges.midDistance;
    float farSquared = ranges.farDistance * ranges.farDistance;
    buffers.nearUpdates.clear();
    buffers.midUpdates.clear();
    buffers.farUpdates.clear();
    for (uint32_t index = 0; index < buffers.pendingUpdates.size(); index++) {
        PendingObjectUpdate const& entry = buffers.pendingUpdates[index];
        if (!entry.hasRelevancePosition || !client.hasRelevancePoint) {
            buffers.nearUpdates.push_back(index);
            continue;
        }
        glm::vec3 offset = entry.relevancePosition - client.relevancePoint;
        float squared = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
        uint32_t phase = passCounter + entry.id;
        if (squared <= nearSquared)
            buffers.nearUpdates.push_back(index);
        else if (squared <= midSquared) {
            if (entry.anchorsLaterOnes || phase % 2 == 0)
                buffers.midUpdates.push_back(index);
        } else if (squared <= farSquared) {
            if (entry.anchorsLaterOnes || phase % 4 == 0)
                buffers.farUpdates.push_back(index);
        }
    }
    // Every band is walked, also with the budget spent: what it cannot send is asked for again.
    sendBand(client, buffers.nearUpdates, 0, 1);
    sendBand(client, buffers.midUpdates, 1, 2);
    sendBand(client, buffers.farUpdates, 2, 4);
}

void ReplicationPass::sendBand(JoinedClient& client, std::vector<uint32_t> const& band, unsigned bandIndex,
                               unsigned intervalFactor) {
    size_t entries = band.size();
    if (entries == 0)
        return;
    // Every player's walk begins at the same id, the band's walk start, which each pass moves on
    // past what every player got (serveClients). A start that moved one entry a pass would, with
    // a budget far short of the band, send the same entries pass after pass and never the
    // others; and players whose walks began at different places would each be sent, again and
    // again, the updates asked for again for the others, so resting objects would never fall
    // quiet. The band is in ascending ids, the registry's order.
    uint32_t walkFrom = buffers.walkFrom[bandIndex];
    auto first = std::partition_point(band.begin(), band.end(),
                                      [&](uint32_t index) { return buffers.pendingUpdates[index].id < walkFrom; });
    size_t start = first == band.end() ? 0 : static_cast<size_t>(first - band.begin());
    size_t walked = 0;
    while (walked < entries && client.updateBudget > 0) {
        // One packet from the walk.
        packet.assign({updateType, static_cast<unsigned char>(kind), 0});
        size_t records = 0;
        size_t cost = 0;
        uint32_t previous = 0;
        while (walked < entries && records < mostRecords) {
            PendingObjectUpdate const& entry = buffers.pendingUpdates[band[(start + walked) % entries]];
            unsigned codeBytes = UpdateIdCode::length(previous, entry.id, records == 0);
            size_t entryCost = codeBytes + entry.length;
            if (cost + entryCost > mostRecordBytes || cost + entryCost > static_cast<size_t>(client.updateBudget))
                break;
            size_t at = packet.size();
            packet.resize(at + entryCost);
            UpdateIdCode::write(packet.data() + at, previous, entry.id, records == 0);
            unsigned char* record = packet.data() + at + codeBytes;
            std::copy_n(buffers.updateBytes.data() + entry.offset, entry.length, record);
            if (intervalFactor > 1 && entry.object)
                entry.object->scaleUpdateInterval(record, intervalFactor);
            previous = entry.id;
            cost += entryCost;
            records++;
            walked++;
        }
        if (records == 0)
            break; // the entry that would begin a packet does not fit what is left: next band
        packet[2] = static_cast<unsigned char>(records);
        client.send(EnetPacket::make(packet.data(), packet.size(), packetFlagsFor(PacketChannel::updates)),
                    PacketChannel::updates);
        client.updateBudget -= static_cast<int32_t>(cost);
        client.updateBytesSent += static_cast<uint32_t>(cost);
    }
    if (walked > 0 && walked < entries) {
        uint32_t missedId = buffers.pendingUpdates[band[(start + walked) % entries]].id;
        std::optional<uint32_t>& next = nextWalkFrom[bandIndex];
        if (!next || missedId - walkFrom < *next - walkFrom)
            next = missedId;
    }
    // The entries the budget did not reach: the update was taken from the object for everyone,
    // so without another request a resting object's latest state would wait for its next full
    // refresh, which comes due with the same crowd and may miss this player again. A full
    // record carries an anchor, which goes out within the far distance whatever the phase.
    for (size_t missed = walked; missed < entries; missed++) {
        PendingObjectUpdate const& entry = buffers.pendingUpdates[band[(start + missed) % entries]];
        if (entry.object)
            entry.object->requireFullNetUpdate();
    }
}

} // namespace qvl::network
