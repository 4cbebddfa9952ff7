#include "client/packets/ServerFileTicketPacket.h"

#include "content/ContentFiles.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileTicketPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    auto bytes = this->bytes();
    if (bytes.size() < 35)
        return true;
    ByteReader reader(bytes);
    reader.skip(1);
    uint16_t port = reader.readU16();
    content::contentFiles().setTicket(port, reader.readString(32));
    return true;
}

} // namespace qvl::client
