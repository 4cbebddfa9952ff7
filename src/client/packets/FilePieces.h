#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvl::ui {
class UserInterface;
}

namespace qvl::client {

// A piece of a file that a server sends in order: a packet 37 or 46 (bytes in
// network/SavePieceMessage).
struct FilePiece {
    uint32_t id = 0;
    uint32_t total = 0;
    uint32_t offset = 0;
    std::string_view data;
};

// What a piece did to its pending file.
enum class PieceOutcome {
    dropped,  // out of order: ignored, the file keeps waiting
    waiting,  // taken, more to come
    complete, // taken, the file holds its total
    ended,    // hostile (a total above the cap or changing, a piece passing it): the file is given up
};

// The piece of a packet of at least 13 bytes; none for a shorter one.
std::optional<FilePiece> readFilePiece(std::span<unsigned char const> packet);

// Adds the piece to the file collected so far (`bytes`, with the `total` its first piece named).
// An offset 0 starts the file over; any other must continue it. Ending logs one error line
// naming `path`; the caller then drops the record.
PieceOutcome addFilePiece(FilePiece const& piece, std::string& bytes, uint32_t& total, uint32_t maxTotal,
                          std::string const& path);

// Takes the packet's piece into its pending record of `pending` (a map from id to records with
// `path`, `bytes` and `total`): the finished record, taken out of the map, once its last piece
// came; none while it waits, for a piece dropped, and for a record ended as hostile (removed).
template <class Records>
std::optional<typename Records::mapped_type> takeFilePiece(std::span<unsigned char const> packet, Records& pending,
                                                           uint32_t maxTotal) {
    std::optional<FilePiece> piece = readFilePiece(packet);
    auto found = piece ? pending.find(piece->id) : pending.end();
    if (found == pending.end())
        return std::nullopt;
    auto& record = found->second;
    PieceOutcome outcome = addFilePiece(*piece, record.bytes, record.total, maxTotal, record.path);
    if (outcome != PieceOutcome::complete && outcome != PieceOutcome::ended)
        return std::nullopt;
    std::optional<typename Records::mapped_type> done;
    if (outcome == PieceOutcome::complete)
        done = std::move(record);
    pending.erase(found);
    return done;
}

// Writes a finished download in place of the file at `path` (inside the game folder), all or
// nothing. Failure logs and shows "Couldn't write " + path for 4000 ms in red; false then.
bool writeDownloadedFile(std::string const& path, std::string_view bytes, ui::UserInterface* userInterface);

} // namespace qvl::client
