#include "client/packets/AddSoundTypePacket.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::client {

bool AddSoundTypePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                               ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    int index = reader.readU16();
    bool music = (reader.readU8() & 1) != 0;
    std::string name = reader.readShortString();
    std::string path = reader.readShortString();
    float distance = 5.0f;
    if (reader.has(4)) {
        float sent = reader.readF32();
        if (std::isfinite(sent))
            distance = std::clamp(sent, 1.0f, 500.0f);
    }
    // A server names the file; it must not make the client open one outside the game folder.
    if (!isPathInsideGameFolder(path)) {
        error("Refused sound type " + escapeForLog(name) + ": its file " + escapeForLog(path) +
              " is outside the game folder");
        return true;
    }
    if (programData.audio)
        programData.audio->addSoundType(index, name, path, music, distance);
    return true;
}

} // namespace qvl::client
