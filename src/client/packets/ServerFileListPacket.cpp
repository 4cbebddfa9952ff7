/*
 * Hands the server's offered content files to the shared content store.
 */
#include "client/packets/ServerFileListPacket.h"

#include "content/ContentFiles.h"
#include "content/ContentMessages.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileListPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    ByteReader reader(this->bytes());
    content::FileListMessage message;
    if (!message.read(reader))
        return true;
    content::ContentFiles& files = content::contentFiles();
    // Runs for each readable packet, even one without entries, and must come before its offers are
    // added to the list.
    files.startList(message.total);
    for (content::ContentFile const& offer : message.entries)
        files.addOffer(offer);
    return true;
}

} // namespace qvl::client
