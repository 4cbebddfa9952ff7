/*
 * Writes a brick's wrench settings to a byte stream and reads them back in the same field order,
 * so a change to either method needs its match in the other.
 */
#include "tools/WrenchRecord.h"

#include <string_view>
#include <vector>

#include "core/ByteReader.h"

namespace qvl::tools {

void WrenchRecord::write(ByteWriter& out) const {
    out.writeU32(brickId);
    out.writeU8(colliding ? 1 : 0);
    out.writeShortString(std::string_view(name).substr(0, bricks::BrickAttachments::maxStringBytes));
    std::vector<unsigned char> block;
    attachments.write(block);
    out.writeBytes(block.data(), block.size());
}

WrenchRecord::Read WrenchRecord::read(ByteReader& in) {
    brickId = in.readU32();
    colliding = (in.readU8() & 1) != 0;
    name = in.readShortString();
    if (!in.ok())
        return Read::shortName;
    // The block's length shows only once it is parsed, so read gets all that remains: of 40 bytes
    // with 30 used, the seek below goes back 10.
    auto rest = in.readSpan(in.remaining());
    size_t position = 0;
    attachments = bricks::BrickAttachments();
    if (!attachments.read(rest.data(), rest.size(), position))
        return Read::badAttachments;
    // Give back what followed the block, for the packet's own fields.
    in.seek(in.position() - (rest.size() - position));
    return Read::ok;
}

} // namespace qvl::tools
