/*
 * Reads a colour and a thickness and sets them as the highlight of whichever object the shared
 * checks found.
 */
#include "client/packets/HighlightAppearancePacket.h"

#include "client/packets/AppearanceFields.h"
#include "simulation/Dynamic.h"
#include "simulation/StaticObject.h"

namespace qvl::client {

bool HighlightAppearancePacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&,
                                      ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.seek(6);
    glm::vec4 colour = readColour(reader);
    float thickness = reader.readF32();
    // A dynamic takes precedence over a static object; with neither, the packet is finished with
    // and changes nothing.
    if (check.dynamic)
        check.dynamic->setHighlight(colour, thickness);
    else if (check.staticObject)
        check.staticObject->setHighlight(colour, thickness);
    return true;
}

} // namespace qvl::client
