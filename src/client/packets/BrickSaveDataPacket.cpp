#include "client/packets/BrickSaveDataPacket.h"

#include <algorithm>
#include <sstream>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/FilePieces.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "ui/BrickSaveMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {

bool BrickSaveDataPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    // No larger save is read back, so none is taken in.
    auto cap = static_cast<uint32_t>(std::min<size_t>(saves::maxSaveFileBytes, 0xFFFFFFFFu));
    auto done = takeFilePiece(bytes(), simulation.pendingBrickSaves, cap);
    if (!done)
        return true;
    std::string const& path = done->path;
    std::string& save = done->bytes;
    if (!done->picture.empty() && !saves::setQvlSaveThumbnail(save, done->picture))
        error("Couldn't put the picture into " + path);
    bool written = writeDownloadedFile(path, save, programData.userInterface.get());
    // Listed either way (a failed write may have left the folder changed), and before the centre
    // print goes up: reading the saves' pictures takes a moment.
    if (programData.brickSaveMenu)
        programData.brickSaveMenu->refresh();
    if (written) {
        saves::QvlSaveInfo saved;
        std::istringstream in(save);
        std::string text = "Saved " +
                           (saves::readQvlSaveInfo(in, saved) ? std::to_string(saved.brickCount) + " bricks"
                                                              : std::string("the bricks")) +
                           " to " + path;
        info(text);
        if (programData.userInterface)
            programData.userInterface->addCenterPrint(text, 4000, 1.0f, 1.0f, 1.0f);
    }
    return true;
}

} // namespace qvl::client
