#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentFile.h"

namespace qvl::content {

// The file to open for a content path: the downloaded copy under "Downloads/" when the server's
// file was downloaded, else the path itself, made lexically normal (single "/" separators, no
// leading "./"). Never fails and never touches the file system. Safe on any thread.
std::string contentPath(std::string const& path);

// The client's side of a server's content files: the offer list of packets 49, the transfer
// ticket of packet 52 and, once the list is complete, what is missing. Main thread only.
//
// Least form: the offers are kept and checked for sense, but nothing is compared with the files
// here, so `checkList` finds nothing missing and the client asks for no file; the download
// signals (more wanted, downloads finished) are never raised.
class ContentFiles {
public:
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
    bool checkList();
    // The player's choice of files to download; nothing is downloaded in this form.
    void beginDownload(std::vector<uint16_t> const& ids);
    bool takeWantsMore();
    bool takeDownloadsFinished();
    // Leaving a server: everything of it is forgotten.
    void clear();

    std::vector<ContentFile> offers;
    uint32_t expectedCount = 0;
    bool listStarted = false;
    bool listChecked = false;
    std::vector<ContentFile> missing;
    bool settled = false; // nothing is left to check
    bool wantsMore = false;
    uint16_t ticketPort = 0;
    std::string ticket;
};

// The process's one content store, made on first use.
ContentFiles& contentFiles();

} // namespace qvl::content
