#include "server/ServerFileOffers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include <enet/enet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "content/ContentFile.h"
#include "content/ContentMessages.h"
#include "content/FileServer.h"
#include "content/FileTransfer.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ConnectionRequest.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

namespace fs = std::filesystem;

// Entries of a packet 49 take at most 1099 bytes: a packet is closed once they pass 832, since
// the next entry may take 267 (12 bytes and a 255-byte path).
constexpr size_t largestListEntry = content::FileListMessage::entryHeadBytes + content::longestOfferedPath;
constexpr size_t listEntryBytes = 1099 - largestListEntry;
// A player asks for its files once; a few more requests may change its mind, each replacing the
// queue, but no more: each would restart the transfer and write its line again.
constexpr uint32_t mostFileRequests = 4;

constexpr char const* noKindReason =
    "clients only take sounds, models, textures, model descriptors, videos, brick shapes and sky images";

uint32_t nowMs() { return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)); }

void sendBytes(network::JoinedClient* client, ByteWriter const& writer) {
    client->send(network::EnetPacket::make(writer.data().data(), writer.size(),
                                           network::packetFlagsFor(network::PacketChannel::handshake)),
                 network::PacketChannel::handshake);
}

std::string sizeRangeReason() {
    return "files have to be between 1 byte and " + content::contentFileSizeName(content::largestOfferedFile);
}

// A file opened for one piece and closed again, so that a file that changes during the
// transfer is caught at its next piece. Opened without blocking: a path that became a named pipe
// since it was offered must not stall the tick.
class OfferedFileReader {
public:
    explicit OfferedFileReader(std::string const& path)
        : descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~OfferedFileReader() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    OfferedFileReader(OfferedFileReader const&) = delete;
    OfferedFileReader& operator=(OfferedFileReader const&) = delete;

    // False when it did not open or is no longer a regular file.
    bool open(uint64_t& size) const {
        struct stat info;
        if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
            return false;
        size = static_cast<uint64_t>(info.st_size);
        return true;
    }
    // False when fewer bytes came than asked for (the file shrank meanwhile).
    bool read(uint64_t offset, unsigned char* out, size_t count) const {
        size_t done = 0;
        while (done < count) {
            ssize_t got = ::pread(descriptor, out + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

private:
    int descriptor;
};

// Moves the transfer on to the next queued file.
void nextFile(server::ClientData& files) {
    files.fileOffset = 0;
    files.fileQueueIndex++;
}

// The player's send window while pieces go to it (fileTransferWindowBytes), and back after.
void widenFileWindow(network::JoinedClient* client, server::ClientData& files) {
    ENetPeer* peer = client->peer;
    if (!peer || peer->windowSize >= fileTransferWindowBytes)
        return;
    if (!files.windowBeforeFiles)
        files.windowBeforeFiles = peer->windowSize;
    peer->windowSize = fileTransferWindowBytes;
}

void restoreFileWindow(network::JoinedClient* client, server::ClientData& files) {
    if (client->peer && files.windowBeforeFiles)
        client->peer->windowSize = files.windowBeforeFiles;
    files.windowBeforeFiles = 0;
}

// The folders of the game folder whose files are never offered, whatever a script asks for:
// the settings (the eval and join passwords, the hosting key), the logs, and the copies of other
// servers' files that a hosting player downloaded (they are those servers' files to give).
constexpr std::array<std::string_view, 3> privateFolders = {"config", "logs", "downloads"};

constexpr char const* privateReason = "files in Config/, Logs/ and Downloads/ are never offered";

bool isPrivateFolder(fs::path const& relative) {
    auto first = relative.begin();
    if (first == relative.end())
        return false;
    std::string name = lowercase(first->string(), false);
    return std::find(privateFolders.begin(), privateFolders.end(), name) != privateFolders.end();
}

// True when `inner` is `outer` or lies below it; both are canonical.
bool isWithin(fs::path const& inner, fs::path const& outer) {
    auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end();
}

} // namespace

bool offerLocationAllowed(std::string const& path, bool isFolder, std::string& reason) {
    std::string const outside = std::string(isFolder ? "folder" : "file") + " has to be inside the game's folder";
    if (!isPathInsideGameFolder(path)) {
        reason = outside;
        return false;
    }
    fs::path relative = fs::path(path).lexically_normal();
    if (isPrivateFolder(relative)) {
        reason = privateReason;
        return false;
    }
    // The words of a path may stay inside while its links lead anywhere. Where it really leads
    // must lie in the same top folder of the game folder: the host may have linked a whole top
    // folder in (an Assets folder shared between installs), but a link inside an add-on that
    // points out of it (to /etc/passwd, or to Config/) is refused. A path that does not resolve
    // is left to the caller's own check that the file is there.
    std::error_code problem;
    fs::path game = fs::canonical(fs::current_path(problem), problem);
    if (problem)
        return true;
    fs::path top = game;
    if (relative != "." && (isFolder || std::distance(relative.begin(), relative.end()) > 1))
        top /= *relative.begin();
    fs::path realTop = fs::canonical(top, problem);
    fs::path real = problem ? fs::path() : fs::canonical(game / relative, problem);
    if (problem)
        return true;
    if (isWithin(real, game) && isPrivateFolder(real.lexically_relative(game))) {
        reason = privateReason;
        return false;
    }
    if (!isWithin(real, realTop)) {
        reason = outside;
        return false;
    }
    return true;
}

bool addServerFile(server::ServerProgramData* data, std::string const& path, std::string& reason) {
    if (!data) {
        reason = "no server";
        return false;
    }
    if (path.empty() || path.size() > content::longestOfferedPath) {
        reason = "file paths have to be between 1 and 255 characters";
        return false;
    }
    if (!offerLocationAllowed(path, false, reason))
        return false;
    content::ContentFileKind kind = content::contentFileKind(path);
    if (kind == content::ContentFileKind::unknown) {
        reason = noKindReason;
        return false;
    }
    std::error_code problem;
    if (!std::filesystem::is_regular_file(path, problem)) {
        reason = "no such file";
        return false;
    }
    auto& offers = data->offeredFiles;
    auto offered = std::find_if(offers.begin(), offers.end(),
                                [&](content::ContentFile const& offer) { return offer.path == path; });
    if (offered == offers.end() && offers.size() >= content::mostOfferedFiles) {
        reason = "a server can only offer " + std::to_string(content::mostOfferedFiles) + " files";
        return false;
    }
    // An offer that is taken again keeps to the range too: a size the wire cannot carry, or one
    // no client would take, must not replace what the list says.
    uint64_t size = GetFileSize(path);
    if (size < 1 || size > content::largestOfferedFile) {
        reason = sizeRangeReason();
        return false;
    }
    uint32_t crc = getFileChecksum(path);
    if (offered != offers.end()) {
        offered->kind = static_cast<uint8_t>(kind);
        offered->size = static_cast<uint32_t>(size);
        offered->crc = crc;
        return true;
    }
    offers.push_back(
        {static_cast<uint16_t>(offers.size()), path, static_cast<uint8_t>(kind), static_cast<uint32_t>(size), crc});
    debug("Offering " + escapeForLog(path) + " to clients, " +
          content::contentFileSizeName(static_cast<uint32_t>(size)));
    return true;
}

void sendServerFileTicket(server::ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !client || !data->fileServer || !data->fileServer->listening() || data->offeredFiles.empty())
        return;
    // The token goes straight into the message: GCC 12 takes a move of the local string into a
    // braced message for a write past its end (-Warray-bounds in libstdc++'s short-string copy).
    content::FileTicketMessage ticket;
    ticket.token = data->fileServer->issueTicket(client->netId, client->name, data->offeredFiles);
    if (ticket.token.size() != content::ticketLength)
        return;
    ticket.port = data->fileServer->getPort();
    ByteWriter packet;
    ticket.write(packet);
    sendBytes(client, packet);
}

void sendServerFileList(server::ServerProgramData const* data, network::JoinedClient* client) {
    if (!data || !client)
        return;
    auto const& offers = data->offeredFiles;
    content::FileListMessage message;
    message.total = static_cast<uint32_t>(offers.size());
    size_t entryBytes = 0;
    auto flush = [&] {
        ByteWriter packet;
        message.write(packet);
        sendBytes(client, packet);
        message.entries.clear();
        entryBytes = 0;
    };
    if (offers.empty())
        flush();
    for (size_t index = 0; index < offers.size(); index++) {
        message.entries.push_back(offers[index]);
        entryBytes += content::FileListMessage::entryBytes(offers[index]);
        if (index + 1 == offers.size() || message.entries.size() == content::FileListMessage::mostEntries ||
            entryBytes > listEntryBytes)
            flush();
    }
}

void serverFileRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                       server::ServerProgramData const* data) {
    if (!data || !client || !packet || client->joinDataSent)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    content::FileRequestMessage request;
    if (!request.read(reader))
        return;
    size_t offers = data->offeredFiles.size();
    std::vector<bool> taken(offers, false);
    std::vector<uint16_t> ids;
    for (uint16_t id : request.ids) {
        if (id < offers && !taken[id]) {
            taken[id] = true;
            ids.push_back(id);
        }
    }
    if (!client->clientData)
        return;
    if (server::ClientData::of(client->clientData)->fileRequests >= mostFileRequests) {
        client->logRequestProblem("Client " + escapeForLog(client->name) +
                                  " asked for files again and again, ignoring it");
        return;
    }
    server::ClientData::of(client->clientData)->fileRequests++;
    // The player is done with TCP: its tickets go, though a transfer already running goes on.
    if (data->fileServer)
        data->fileServer->revoke(client->netId, false);
    if (startServerFiles(data, client, *server::ClientData::of(client->clientData), ids))
        server::sendJoinData(data, client);
}

void serverFileResume(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                      server::ServerProgramData const* data) {
    if (!data || !client || client->joinDataSent || !client->clientData ||
        !server::ClientData::of(client->clientData)->sendingFiles)
        return;
    ByteReader reader(packet ? packet->data : nullptr, packet ? packet->dataLength : 0);
    if (!content::FileResumeMessage{}.read(reader))
        return;
    // Only the batch the player was asked to take up: a flood of these must not queue a whole
    // file. One that finds too much unacknowledged leaves the ask for a later one.
    server::ClientData& files = *server::ClientData::of(client->clientData);
    if (!files.fileBatchAsked || files.fileBytesHeld.bytes() >= mostHeldFileBytes)
        return;
    files.fileBatchAsked = false;
    if (sendNextServerFileBatch(data, client, files))
        server::sendJoinData(data, client);
}

bool startServerFiles(server::ServerProgramData const* data, network::JoinedClient* client, server::ClientData& files,
                      std::span<uint16_t const> ids) {
    // A new request may ask for nothing; a first batch widens the window again.
    restoreFileWindow(client, files);
    files.fileQueue.assign(ids.begin(), ids.end());
    files.fileQueueIndex = 0;
    files.fileOffset = 0;
    files.sendingFiles = !ids.empty();
    files.fileBatchAsked = false;
    if (ids.empty())
        return true;
    files.fileSendStart = nowMs();
    uint64_t total = 0;
    for (uint16_t id : ids)
        if (id < data->offeredFiles.size())
            total += data->offeredFiles[id].size;
    files.filesTotalBytes = total;
    info("Sending " + std::to_string(ids.size()) + " files (" +
         content::contentFileSizeName(static_cast<uint32_t>(std::min<uint64_t>(total, 4294967295u))) + ") to " +
         escapeForLog(client->name) + " over ENet");
    return sendNextServerFileBatch(data, client, files);
}

bool sendNextServerFileBatch(server::ServerProgramData const* data, network::JoinedClient* client,
                             server::ClientData& files) {
    // Again at every batch: ENet sets the window anew when the peer reports its bandwidth.
    widenFileWindow(client, files);
    auto const& offers = data->offeredFiles;
    auto const& queue = files.fileQueue;
    uint64_t batch = 0;
    bool askedForMore = false;
    unsigned char packet[content::FilePieceMessage::headerBytes + largestFilePiece];
    while (files.fileQueueIndex < queue.size() && files.fileBytesHeld.bytes() < mostHeldFileBytes) {
        uint16_t id = queue[files.fileQueueIndex];
        if (id >= offers.size()) {
            nextFile(files);
            continue;
        }
        content::ContentFile const& offer = offers[id];
        OfferedFileReader file(offer.path);
        uint64_t size = 0;
        if (!file.open(size)) {
            error("Client asked for " + escapeForLog(offer.path) + " but it can't be opened anymore");
            nextFile(files);
            continue;
        }
        uint32_t pieceSize =
            files.fileOffset < offer.size
                ? static_cast<uint32_t>(std::min<uint64_t>(offer.size - files.fileOffset, largestFilePiece))
                : 0;
        // An offer that was taken again during the transfer may now end before the next piece.
        if (static_cast<uint32_t>(size) != offer.size || files.fileOffset >= offer.size ||
            !file.read(files.fileOffset, packet + content::FilePieceMessage::headerBytes, pieceSize)) {
            error("Client asked for " + escapeForLog(offer.path) + " but it isn't the size it was when it was offered");
            nextFile(files);
            continue;
        }
        uint32_t pieceOffset = static_cast<uint32_t>(files.fileOffset);
        files.fileOffset += pieceSize;
        if (files.fileOffset >= offer.size)
            nextFile(files);
        batch += pieceSize;
        bool allSent = files.fileQueueIndex >= queue.size();
        bool full = batch >= fullBatchBytes;
        content::FilePieceMessage head{0, offer.id, offer.size, pieceOffset, {}};
        if (!askedForMore && batch >= halfBatchBytes && !allSent) {
            head.flags = content::FilePieceMessage::asksForMore;
            askedForMore = true;
            files.fileBatchAsked = true;
        }
        // The piece was read in place behind the head's room.
        ByteWriter header;
        head.writeHead(header);
        std::copy(header.data().begin(), header.data().end(), packet);
        network::EnetPacket piece =
            network::EnetPacket::make(packet, content::FilePieceMessage::headerBytes + pieceSize,
                                      network::packetFlagsFor(network::PacketChannel::handshake));
        files.fileBytesHeld.track(piece.get());
        client->send(std::move(piece), network::PacketChannel::handshake);
        if (allSent || full)
            break;
    }
    if (files.fileQueueIndex < queue.size())
        return false;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(nowMs() - files.fileSendStart) / 1000.0);
    info("Finished sending " + std::to_string(queue.size()) + " files to " + escapeForLog(client->name) + " in " +
         seconds + " seconds");
    files.sendingFiles = false;
    files.fileQueue.clear();
    files.fileQueueIndex = 0;
    files.fileOffset = 0;
    restoreFileWindow(client, files);
    return true;
}

} // namespace qvl::server
