/*
 * Reads a timed, coloured text and hands it to the user interface, the packet's own type byte
 * choosing between the bottom print and the centre prints.
 */
#include "client/packets/CenterPrintPacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "ui/UserInterface.h"

namespace qvl::client {

bool CenterPrintPacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    // Read rather than skipped, since both types share this handler and the layout after the type
    // byte.
    bool bottom = reader.readU8() == wireId(ServerPacketId::bottomPrint);
    uint32_t milliseconds = reader.readU32();
    float red = reader.readF32();
    float green = reader.readF32();
    float blue = reader.readF32();
    // The inner read takes the length byte first, so a text has at most 255 bytes.
    std::string text = reader.readString(reader.readU8());
    if (!programData.userInterface)
        return true;
    if (bottom)
        programData.userInterface->setBottomPrint(text, milliseconds, red, green, blue);
    else
        programData.userInterface->addCenterPrint(text, milliseconds, red, green, blue);
    return true;
}

} // namespace qvl::client
