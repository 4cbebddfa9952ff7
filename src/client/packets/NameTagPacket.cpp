/*
 * Gives a dynamic its name tag from a colour and a text.
 */
#include "client/packets/NameTagPacket.h"

#include "core/ByteReader.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool NameTagPacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.seek(5);
    glm::vec3 colour;
    // The three floats fill bytes 5 to 16, so they must be read before the text behind them.
    for (int component = 0; component < 3; component++)
        colour[component] = reader.readF32();
    check.dynamic->setNameTag(reader.readShortString(), colour); // the dynamic keeps 64 bytes of it
    return true;
}

} // namespace qvl::client
