/*
 * Reads a command and its description, two length-prefixed strings in a row, and offers them to
 * the chat window.
 */
#include "client/packets/ChatSuggestionPacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "ui/ChatWindow.h"

namespace qvl::client {

bool ChatSuggestionPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                                 ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string command = reader.readString(reader.readU8());
    // Starts where the command ended, so the two reads must keep this order.
    std::string description = reader.readString(reader.readU8());
    if (programData.chatWindow)
        programData.chatWindow->addSuggestion(command, description);
    return true;
}

} // namespace qvl::client
