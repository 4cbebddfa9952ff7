/*
 * Handles the server's one-byte answer to a console login. Acceptance updates the debug menu,
 * while both refusals clear the stored password and set a status text if the menu exists.
 */
#include "client/packets/EvalLoginResponsePacket.h"

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/Logger.h"
#include "ui/DebugMenu.h"

namespace qvl::client {

char const* const weakServerPasswordStatus = "Refused: the server's eval password is still the default.";

bool EvalLoginResponsePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                                    ExecutableArguments const&) {
    // Read by index without a length test, so the packet must have at least two bytes before this
    // runs.
    uint8_t result = bytes()[1];
    if (result == 255) {
        if (programData.debugMenu) {
            programData.debugMenu->adminLoggedIn = true;
            programData.debugMenu->authenticateRequested = false;
        }
    } else if (result == 0) {
        // Later console commands carry an empty password rather than the refused one.
        simulation.evalPassword.clear();
        if (programData.debugMenu)
            programData.debugMenu->passwordStatus = "Wrong password!";
    } else if (result == 1) {
        // Cleared outside the menu test, so the password goes even when there is no menu to show
        // the reason.
        simulation.evalPassword.clear();
        if (programData.debugMenu)
            programData.debugMenu->passwordStatus = weakServerPasswordStatus;
    } else {
        // An unknown answer leaves the password and the menu as they were.
        error("Strange response for EvalLoginResponse packet from server");
    }
    return true;
}

} // namespace qvl::client
