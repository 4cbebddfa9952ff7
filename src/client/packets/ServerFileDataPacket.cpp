#include "client/packets/ServerFileDataPacket.h"

#include "content/ContentFiles.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileDataPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    auto bytes = this->bytes();
    if (bytes.size() < 12)
        return true;
    ByteReader reader(bytes);
    reader.skip(1);
    uint8_t flags = reader.readU8();
    uint16_t id = reader.readU16();
    uint32_t size = reader.readU32();
    uint32_t offset = reader.readU32();
    content::ContentFiles& files = content::contentFiles();
    files.takeChunk(id, size, offset, bytes.data() + 12, bytes.size() - 12);
    if (flags & 1)
        files.wantsMore = true;
    return true;
}

} // namespace qvl::client
