/*
 * Takes one length-prefixed text out of the packet and adds it to the chat window, if there is
 * one.
 */
#include "client/packets/ChatMessagePacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "ui/ChatWindow.h"

namespace qvl::client {

bool ChatMessagePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string text = reader.readString(reader.readU8());
    if (programData.chatWindow)
        programData.chatWindow->addMessage(text);
    // Without a chat window the line is dropped, not held for later.
    return true;
}

} // namespace qvl::client
