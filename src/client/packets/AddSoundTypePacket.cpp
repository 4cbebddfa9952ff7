/*
 * Registers a sound type with the audio system under the index the server chose. The message is
 * read whole first, then its path is checked, and only then does the audio system see it; an
 * unreadable message is dropped without a log line.
 */
#include "client/packets/AddSoundTypePacket.h"

#include "audio/AudioSystem.h"
#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/SoundMessages.h"

namespace qvl::client {

bool AddSoundTypePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                               ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::SoundTypeMessage message;
    if (!message.read(reader))
        return true;
    // A server names the file; it must not make the client open one outside the game folder.
    if (!isPathInsideGameFolder(message.filePath)) {
        // Name and path are the server's text, so they are escaped before they reach the log.
        error("Refused sound type " + escapeForLog(message.name) + ": its file " + escapeForLog(message.filePath) +
              " is outside the game folder");
        return true;
    }
    // Without an audio system the type is dropped, and the packet still counts as done.
    if (programData.audio)
        programData.audio->addSoundType(message.index, message.name, message.filePath, message.isMusic,
                                        message.fullVolumeDistance);
    return true;
}

} // namespace qvl::client
