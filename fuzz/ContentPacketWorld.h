#pragma once

// A client in the middle of a content download, for the fuzzer of the content packets and for
// the regression test that replays its corpus. Each input starts from the same state: an offer
// list of three files (16 bytes, 1100 bytes, 64 MiB), all missing and all queued for the ENet
// transfer, with no copies under "Downloads/" of the working directory, where the files it
// completes are written.
// An input is a series of packets, each: a byte choosing the type (49, 50 or 52, modulo 3), a
// 16-bit little-endian length, then that many bytes of the packet after its type byte (fewer
// when the input ends first).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <enet/enet.h>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/HeldServerPacket.h"
#include "client/packets/ServerPacketTable.h"
#include "content/ContentFiles.h"
#include "core/ExecutableArguments.h"
#include "core/FileFunctions.h"
#include "core/ProtocolIds.h"

namespace qvl::fuzz {

class ContentPacketWorld {
public:
    static constexpr uint8_t types[3] = {wireId(ServerPacketId::serverFileList), wireId(ServerPacketId::serverFileData),
                                         wireId(ServerPacketId::serverFileTicket)};
    // The first offer's bytes, so that an input can complete a correct file.
    static constexpr char smallFile[] = "sixteen bytes ok";

    ContentPacketWorld() { content::replaceContentFiles(&files); }
    ~ContentPacketWorld() { content::replaceContentFiles(nullptr); }
    ContentPacketWorld(ContentPacketWorld const&) = delete;
    ContentPacketWorld& operator=(ContentPacketWorld const&) = delete;

    // Applies one input (see above); the number of packets applied.
    size_t apply(uint8_t const* data, size_t size) {
        reset();
        size_t applied = 0;
        for (size_t at = 0; at + 3 <= size;) {
            std::string bytes(1, char(types[data[at] % 3]));
            size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
            bytes.append(reinterpret_cast<char const*>(data + at + 3), length);
            at += 3 + length;
            auto held = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
            if (held)
                held->applyPacket(programData, simulation, arguments);
            applied++;
        }
        return applied;
    }

    content::ContentFiles files;
    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments{0, nullptr};

private:
    void reset() {
        // A copy left by an earlier input would be taken as the file and change what is queued.
        std::error_code ignored;
        std::filesystem::remove_all("Downloads", ignored);
        files.clear();
        files.startList(3);
        files.addOffer({0, "Add-ons/Fuzz/small.png", 3, 16, getBufferChecksum(smallFile, 16)});
        files.addOffer({1, "Add-ons/Fuzz/sound.ogg", 1, 1100, 0x12345678});
        files.addOffer({2, "Add-ons/Fuzz/large.webm", 5, 64u << 20, 0x9abcdef0});
        files.checkList();
        files.beginDownload({0, 1, 2});
        arguments.connectionStage = ConnectionStage::connecting;
    }
};

} // namespace qvl::fuzz
