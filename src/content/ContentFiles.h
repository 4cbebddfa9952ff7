#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentFile.h"
#include "core/ContentPath.h"

namespace qvl::content {

// The client's side of a server's content files: the offer list of packets 49, the transfer
// ticket of packet 52 and, once the list is complete, what is missing. Main thread only.
//
// Least form: the offers are kept and checked for sense, but nothing is compared with the files
// here, so `checkList` finds nothing missing and the client asks for no file; no TCP stream
// starts and the download signals (more wanted, downloads finished) are never raised. The steps
// the client frame takes are virtual so that tests can stand in for the transfer.
class ContentFiles {
public:
    virtual ~ContentFiles() = default;
    // The first call after `clear` sets the announced total, at most 4096; later ones change nothing.
    void startList(uint32_t total);
    // One offer. Past the announced total it is dropped; one of a kind clients don't take, or
    // with a path outside the game folder or a size outside 1 byte to 64 MiB, is logged and
    // kept as a placeholder so that the count still completes.
    void addOffer(ContentFile const& offer);
    void setTicket(uint16_t port, std::string const& token);
    // Every announced offer has arrived and the list has not been checked yet.
    bool listComplete() const { return listStarted && !listChecked && offers.size() >= expectedCount; }
    // Marks the list checked; true when an offered file is missing (never, in this form).
    virtual bool checkList();
    // The player's choice of files to download, kept as the wanted files until the downloads
    // finish; nothing is downloaded in this form.
    virtual void beginDownload(std::vector<uint16_t> const& ids);
    // Starts fetching the wanted files over the server's TCP side channel; false when it cannot
    // start (always, in this form), and the files are then asked for over ENet.
    virtual bool startStream(std::string const& host, uint16_t port);
    // True once when the TCP stream ended, with the ids of the files it did not deliver.
    virtual bool pollStream(std::vector<uint16_t>& undelivered);
    virtual bool takeWantsMore();
    // True once when every download finished; the wanted files are then no longer wanted.
    virtual bool takeDownloadsFinished();
    // Files are still wanted or a finished download waits to be taken: what this client lacks
    // may still arrive.
    bool downloadPending() const { return !wanted.empty() || downloadsFinished; }
    // Bytes of the wanted files received so far and to fetch in all, and the share done (0 to
    // 1) as the download window shows them. In this form they are what was stored in the fields.
    virtual uint64_t getDownloadDone() const { return downloadDone; }
    virtual uint64_t getDownloadTotal() const { return downloadTotal; }
    virtual float getProgress() const { return downloadProgress; }
    // Leaving a server: everything of it is forgotten.
    void clear();

    std::vector<ContentFile> offers;
    uint32_t expectedCount = 0;
    bool listStarted = false;
    bool listChecked = false;
    std::vector<ContentFile> missing;
    bool settled = false; // nothing is left to check
    bool wantsMore = false;
    bool downloadsFinished = false;
    std::vector<uint16_t> wanted;
    uint64_t downloadDone = 0;
    uint64_t downloadTotal = 0;
    float downloadProgress = 0;
    uint16_t ticketPort = 0;
    std::string ticket;
};

// The process's one content store, made on first use, or the stand-in that tests put in place.
ContentFiles& contentFiles();
// Puts a stand-in in place of the process's store (tests); null puts the store back.
void replaceContentFiles(ContentFiles* standIn);

} // namespace qvl::content
