/*
 * Turns a flags byte and a length-prefixed text into a log line and adds it to the debug menu, if
 * there is one.
 */
#include "client/packets/ConsoleLinePacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "ui/DebugMenu.h"

namespace qvl::client {

bool ConsoleLinePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation&,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint8_t flags = reader.readU8();
    loggerLine line;
    // The two bits are independent: flags 3 marks a line as both error and debug.
    line.isError = flags & 1;
    line.isDebug = flags & 2;
    line.text = reader.readString(reader.readU8());
    if (programData.debugMenu)
        programData.debugMenu->addLogLine(line);
    return true;
}

} // namespace qvl::client
