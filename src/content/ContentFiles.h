#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <enet/enet.h>

#include "content/ContentFile.h"
#include "core/ContentPath.h"

namespace qvl::content {

class FileDownload;

// The client's side of a server's content files: the offer list of packets 49, the transfer
// ticket of packet 52, what is missing once the list is complete, the files the player chose
// (fetched over TCP by a FileDownload, or in ENet pieces through takeChunk), and the redirects
// of content paths to the copies under "Downloads/". Main thread only; the download's thread
// never touches this object. The steps the client frame takes are virtual so that tests can
// stand in for the transfer.
class ContentFiles {
public:
    struct Incoming {
        ContentFile file;
        std::string bytes; // what arrived over ENet so far
    };

    ContentFiles();
    virtual ~ContentFiles();
    ContentFiles(ContentFiles const&) = delete;
    ContentFiles& operator=(ContentFiles const&) = delete;

    // The first call after `clear` sets the announced
    // total, at most 4096; later ones change nothing.
    void startList(uint32_t total);
    // One offer. Past the announced total it is dropped; one of a kind clients don't take, or
    // with a path outside the game folder or a size outside 1 byte to 64 MiB, is logged and
    // kept as a placeholder so that the count still completes.
    void addOffer(ContentFile const& offer);
    void setTicket(uint16_t port, std::string const& token);
    // Every announced offer has arrived and the list has not been checked yet.
    bool listComplete() const { return listStarted && !listChecked && offers.size() >= expectedCount; }
    // Compares every offer with the file at its path and with the copy under "Downloads/" by
    // size and CRC-32, redirecting to matching copies; true when a file is missing. A second
    // call gives the first answer without reading anything.
    virtual bool checkList();
    // Queues the chosen ids that are missing, in the order given, and logs what is coming.
    virtual void beginDownload(std::vector<uint16_t> const& ids);
    // Starts fetching the queued files over the server's TCP side channel: `server` is the ENet
    // server's address, whose port the ticket's replaces. The ticket serves this one attempt.
    // False when no stream could start (no ticket, port 0, nothing queued).
    virtual bool startStream(ENetAddress const& server);
    // Takes over what the stream wrote and its messages; true once when it has ended, with the
    // queued ids that did not arrive in `undelivered`.
    virtual bool pollStream(std::vector<uint16_t>& undelivered);
    // One piece of a file sent over ENet (packet 50). A piece that does not continue the file
    // gives it up; the last piece checks and writes the file.
    void takeChunk(uint16_t id, uint32_t size, uint32_t offset, unsigned char const* data, uint64_t length);
    // Logs how the download went; called when nothing is left to arrive.
    void downloadEnded();
    virtual bool takeWantsMore();
    // True once after files were written or redirected and nothing is pending.
    virtual bool takeDownloadsFinished();
    // Files are still being received (queued ones not yet arrived, or a stream running), or a
    // finished download waits to be taken.
    virtual bool downloadPending() const;
    // Files are still being received: the download window closes when none are.
    virtual bool receiving() const { return !incoming.empty() || stream != nullptr; }
    // Bytes received so far and to fetch in all, and the share done (0 to 1), as the download
    // window shows them.
    virtual uint64_t getDownloadDone() const;
    virtual uint64_t getDownloadTotal() const { return totalBytes; }
    virtual float getProgress() const;
    // Leaving a server: everything of it is forgotten, a running stream stopped.
    void clear();

    // Redirects of content paths to their copies under "Downloads/".
    std::string resolve(std::string const& path) const;
    std::string resolveFolder(std::string const& folder) const;
    void redirect(std::string const& path);

    std::vector<ContentFile> offers;
    uint32_t expectedCount = 0;
    bool listStarted = false;
    bool listChecked = false;
    std::vector<ContentFile> missing;
    std::unordered_map<std::string, std::string> redirects;
    std::set<std::string> downloadedFolders;
    std::map<uint16_t, Incoming> incoming;
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    bool wroteFiles = false;
    bool redirected = false;
    bool settled = false; // nothing is left to check
    bool wantsMore = false;
    std::vector<uint16_t> queue;
    uint16_t ticketPort = 0;
    std::string ticket;
    std::unique_ptr<FileDownload> stream;
    uint64_t streamCounted = 0;
    uint32_t startTicks = 0;
    uint64_t writtenCount = 0;
};

// The process's one content store, made on first use, or the stand-in that tests put in place.
ContentFiles& contentFiles();
// Puts a stand-in in place of the process's store (tests); null puts the store back.
void replaceContentFiles(ContentFiles* standIn);

// "Downloads/" followed by the normal form of an offered path.
std::string downloadedCopyPath(std::string const& offeredPath);

} // namespace qvl::content
