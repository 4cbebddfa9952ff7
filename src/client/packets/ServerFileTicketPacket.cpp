/*
 * Reads the port and token of a file ticket message and hands both to the shared content store;
 * the packet is finished whether or not the read succeeds.
 */
#include "client/packets/ServerFileTicketPacket.h"

#include "content/ContentFiles.h"
#include "content/ContentMessages.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileTicketPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    ByteReader reader(this->bytes());
    content::FileTicketMessage message;
    if (message.read(reader))
        content::contentFiles().setTicket(message.port, message.token);
    return true;
}

} // namespace qvl::client
