/*
 * Assembles files that arrive in ordered pieces and writes the finished ones to disk. Each packet
 * is parsed into a piece, which is checked against the bytes collected so far before it is
 * appended.
 */
#include "client/packets/FilePieces.h"

#include "core/AtomicFile.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/SavePieceMessage.h"
#include "ui/UserInterface.h"

namespace qvl::client {

std::optional<FilePiece> readFilePiece(std::span<unsigned char const> packet) {
    ByteReader reader(packet);
    network::SavePieceMessage message;
    if (!message.read(reader))
        return std::nullopt;
    return FilePiece{message.id, message.total, message.offset, message.piece};
}

PieceOutcome addFilePiece(FilePiece const& piece, std::string& bytes, uint32_t& total, uint32_t maxTotal,
                          std::string const& path) {
    auto end = [&](std::string const& why) {
        error("Gave up the download of " + escapeForLog(path) + ": " + why);
        // Swapping with an empty string releases the memory, which clear() need not do.
        std::string().swap(bytes);
        return PieceOutcome::ended;
    };
    // Tested before the offset, so a piece that restarts the file is held to the cap too.
    if (piece.total > maxTotal)
        return end("the server announced " + std::to_string(piece.total) + " bytes, more than " +
                   std::to_string(maxTotal));
    if (piece.offset == 0) {
        bytes.clear();
        total = piece.total;
    } else if (piece.offset != bytes.size()) {
        // With 6 bytes held, a piece at offset 4 or 8 is ignored and only offset 6 continues the
        // file.
        return PieceOutcome::dropped;
    } else if (piece.total != total) {
        return end("its size changed from " + std::to_string(total) + " to " + std::to_string(piece.total) + " bytes");
    }
    // The bytes held do not exceed the total here, so the subtraction cannot wrap: with 6 of 10
    // held, a piece of 5 ends the download.
    if (piece.data.size() > total - bytes.size())
        return end("a piece passed its size of " + std::to_string(total) + " bytes");
    bytes.append(piece.data);
    // A total of 0 with an empty piece is complete at once.
    return bytes.size() < total ? PieceOutcome::waiting : PieceOutcome::complete;
}

bool writeDownloadedFile(std::string const& path, std::string_view bytes, ui::UserInterface* userInterface) {
    std::string problem;
    // A path outside the game folder stops before the write, leaving no reason to log.
    bool written = isPathInsideGameFolder(path) && writeFileAtomic(path, bytes, 0644, &problem);
    if (written)
        return true;
    std::string text = "Couldn't write " + path;
    error(text);
    // The file system's reason on a line of its own, so that the error line stays the one the
    // player is shown.
    if (!problem.empty())
        info("The write failed: " + problem);
    if (userInterface)
        userInterface->addCenterPrint(text, 4000, 1.0f, 0.4f, 0.4f);
    return false;
}

} // namespace qvl::client
