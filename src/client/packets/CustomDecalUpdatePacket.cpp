/*
 * Applies one of three changes to the custom decal store, chosen by the byte after the type: the
 * permission switch, a new image or a removal. An unknown choice is ignored, and every path
 * finishes the packet.
 */
#include "client/packets/CustomDecalUpdatePacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "tools/CustomDecal.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {

bool CustomDecalUpdatePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                                    ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    tools::CustomDecalStore& store = *programData.customDecalStore;
    switch (reader.readU8()) {
    case 0: {
        bool allowed = reader.readU8() != 0;
        // Turning images on makes this client send its own again.
        if (allowed && !store.allowed)
            store.allowedChangeCount++;
        store.allowed = allowed;
        break;
    }
    case 1: {
        uint32_t id = reader.readU32();
        bool own = reader.readU8() & 1;
        std::string fallback = reader.readString(reader.readU8());
        uint32_t width = reader.readU8();
        uint32_t height = reader.readU8();
        // Checked before the image data is taken, so a header cut short stores nothing.
        if (!reader.ok())
            break;
        // The compressed data has no length field: it is whatever follows the header.
        auto data = reader.readSpan(reader.remaining());
        std::vector<unsigned char> pixels;
        // The one server can send any number of these: a few lines, then a count.
        static LogLineLimiter unpackLines(5, 10000.0);
        // Unpacking runs first, so that only failures use up the limiter's allowance.
        if (!tools::CustomDecal::decompress(data.data(), data.size(), width, height, pixels) &&
            unpackLines.allow(getTicksMS())) {
            error("A custom face or shirt from the server didn't unpack, it shows as " +
                  (fallback.empty() ? std::string("nothing") : escapeForLog(fallback)));
        }
        // An image without pixels is still stored, with a size of 0 by 0, so that its id keeps the
        // fallback name.
        if (pixels.empty())
            width = height = 0;
        store.add(id, width, height, std::move(pixels), fallback, own);
        break;
    }
    case 2: {
        uint32_t id = reader.readU32();
        // A cut id must not remove whichever image the failed read's value happens to name.
        if (reader.ok())
            store.remove(id);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace qvl::client
