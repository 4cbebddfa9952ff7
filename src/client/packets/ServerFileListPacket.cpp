#include "client/packets/ServerFileListPacket.h"

#include "content/ContentFiles.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileListPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    auto bytes = this->bytes();
    if (bytes.size() <= 5)
        return true;
    ByteReader reader(bytes);
    reader.skip(1);
    content::ContentFiles& files = content::contentFiles();
    files.startList(reader.readU32());
    uint8_t entries = reader.readU8();
    for (unsigned entry = 0; entry < entries && reader.has(12); entry++) {
        content::ContentFile offer;
        offer.id = reader.readU16();
        offer.kind = reader.readU8();
        offer.size = reader.readU32();
        offer.crc = reader.readU32();
        uint8_t pathLength = reader.readU8();
        if (!reader.has(pathLength))
            break;
        offer.path = reader.readString(pathLength);
        files.addOffer(offer);
    }
    return true;
}

} // namespace qvl::client
