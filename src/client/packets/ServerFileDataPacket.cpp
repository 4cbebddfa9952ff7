/*
 * Passes one received piece of a content file, with its file id, size and offset, to the shared
 * content store.
 */
#include "client/packets/ServerFileDataPacket.h"

#include "content/ContentFiles.h"
#include "content/ContentMessages.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool ServerFileDataPacket::applyPacket(ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    ByteReader reader(this->bytes());
    content::FilePieceMessage message;
    if (!message.read(reader))
        return true;
    content::ContentFiles& files = content::contentFiles();
    files.takeChunk(message.id, message.size, message.offset, message.piece.data(), message.piece.size());
    // The flag is set here but not cleared, so a later piece without the bit leaves the request
    // standing.
    if (message.flags & content::FilePieceMessage::asksForMore)
        files.wantsMore = true;
    return true;
}

} // namespace qvl::client
