#pragma once

// Seeds for the object appliers' fuzz target (fuzz/corpus/object_appliers), recorded by a bot
// from a real server: run a test that calls this with QVL_RECORD_OBJECT_SEEDS set to the corpus
// folder to write them afresh. Without the variable nothing is written.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Bot.h"
#include "core/ProtocolIds.h"

namespace qvl::bot::test {

// The bot's packets 2 to 5 in the order they arrived, framed as fuzz/ObjectPacketStream.h reads
// them (the announced type count first), keeping every packet 2 and 5 and at most `most` packets
// 3 and `most` packets 4, so that a seed stays small enough for the fuzzer to run it often.
inline void recordObjectSeed(Bot const& player, std::string const& name, size_t most) {
    char const* folder = std::getenv("QVL_RECORD_OBJECT_SEEDS");
    if (!folder || !*folder)
        return;
    std::string stream(1, static_cast<char>(player.announcedTypes()));
    size_t kept[6] = {};
    for (BotEvent const& event : player.received()) {
        int type = event.type();
        if (type < wireId(ServerPacketId::addSimObjectType) || type > wireId(ServerPacketId::deleteSimObjects) ||
            ((type == wireId(ServerPacketId::addSimObjects) || type == wireId(ServerPacketId::updateSimObjects)) &&
             kept[type]++ >= most))
            continue;
        stream += static_cast<char>(event.bytes.size() & 0xFF);
        stream += static_cast<char>(event.bytes.size() >> 8);
        stream += event.bytes;
    }
    std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
    out << stream;
    ADD_FAILURE_AT(__FILE__, __LINE__) << "wrote seed " << name << " (" << stream.size() << " bytes) to " << folder
                                       << "; unset QVL_RECORD_OBJECT_SEEDS for a real run";
}

} // namespace qvl::bot::test
