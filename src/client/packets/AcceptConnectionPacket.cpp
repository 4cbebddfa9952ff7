/*
 * Turns the server's answer into join flags in the program data and a note on the main menu. A
 * refusal changes only the note, the log and, for one code, a flag; an acceptance sets
 * joinAccepted and the type count that AddSimObjectTypePacket later measures its types against.
 * Every path returns true, so the packet is not kept for another try.
 */
#include "client/packets/AcceptConnectionPacket.h"

#include <array>

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "ui/MainMenu.h"

namespace qvl::client {

namespace {

struct Refusal {
    char const* logLine;
    char const* note;
};

// Result codes 2 to 6.
constexpr std::array<Refusal, 5> refusals{{
    {"Server had different version than us!", "Server version mismatch"},
    {"Someone is already using the name we requested!", "Name already in use!"},
    {"Server refused the password we gave it!", "Wrong password"},
    {"The server's master server wouldn't vouch for our account!", "That server couldn't check your login"},
    {"That server only lets accounts in!", "That server is for logged in players only"},
}};

void setNote(ClientProgramData const& programData, std::string const& note) {
    if (programData.mainMenu)
        programData.mainMenu->setConnectionNote(note);
}

} // namespace

bool AcceptConnectionPacket::applyPacket(ClientProgramData const& programData, Simulation&,
                                         ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint8_t code = reader.readU8();
    if (!reader.ok() || code == 0 || code > 6)
        return true;
    if (code != 1) {
        // Codes 0 and 1 are gone by here and 6 is the highest, so code 2 reads entry 0 and code 6
        // reads entry 4, the last.
        Refusal const& refusal = refusals[code - 2];
        error(refusal.logLine);
        setNote(programData, refusal.note);
        if (code == 5)
            programData.loginNotChecked = true;
        return true;
    }
    if (!programData.inMenuDemo)
        setNote(programData, loadingNote);
    uint32_t typeCount = reader.readU32();
    if (!reader.ok()) {
        error("Invalid acceptance packet!");
        return true;
    }
    info("Join request accepted!");
    programData.joinAccepted = true;
    programData.expectedTypeCount = typeCount;
    // The name is optional: when the packet ends after the count, the join still stands and
    // acceptedPlayerName keeps its value.
    std::string name = reader.readShortString();
    if (reader.ok())
        programData.acceptedPlayerName = std::move(name);
    return true;
}

} // namespace qvl::client
