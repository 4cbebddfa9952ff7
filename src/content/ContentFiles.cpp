/*
 * Keeps a client's side of a server's content files: the offers, which of them are missing, their
 * download and the redirects to the copies under "Downloads/". startList and addOffer collect the
 * offers, checkList compares them with the disk, and beginDownload queues the chosen ones. Files
 * then arrive through a FileDownload stream, polled by pollStream, or in pieces through takeChunk;
 * both take finished files out of `incoming`. When that is empty and no stream is left,
 * takeDownloadsFinished reports once that content changed, and clear drops everything.
 */
#include "content/ContentFiles.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "content/FileDownload.h"
#include "content/TransferClock.h"
#include "core/AtomicFile.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::content {

namespace {

// Not owned here; while it is null, contentFiles() gives the built-in object.
ContentFiles* standInFiles = nullptr;

std::string lookUpPath(std::string const& normal) {
    auto const& redirects = contentFiles().redirects;
    auto found = redirects.find(normal);
    return found == redirects.end() ? normal : found->second;
}

std::string lookUpFolder(std::string const& normal) {
    return contentFiles().downloadedFolders.count(normal) ? "Downloads/" + normal : normal;
}

// True when a file lies at `path` with the offer's size and CRC-32.
bool matchesOffer(std::string const& path, ContentFile const& offer) {
    // The size is compared first, so a file of the wrong size is not read through for its
    // checksum.
    return GetFileSize(path) == offer.size && getFileChecksum(path) == offer.crc;
}

} // namespace

ContentFiles& contentFiles() {
    static ContentFiles files;
    return standInFiles ? *standInFiles : files;
}

void replaceContentFiles(ContentFiles* standIn) { standInFiles = standIn; }

std::string downloadedCopyPath(std::string const& offeredPath) {
    return "Downloads/" + normalizeContentPath(offeredPath);
}

ContentFiles::ContentFiles() { setContentRedirectLookup({lookUpPath, lookUpFolder}); }

ContentFiles::~ContentFiles() = default;

// An empty path stays empty; others come back normalized even when no redirect applies.
std::string ContentFiles::resolve(std::string const& path) const {
    if (path.empty())
        return {};
    std::string normal = normalizeContentPath(path);
    auto found = redirects.find(normal);
    return found == redirects.end() ? normal : found->second;
}

std::string ContentFiles::resolveFolder(std::string const& folder) const {
    if (folder.empty())
        return {};
    std::string normal = normalizeContentPath(folder);
    return downloadedFolders.count(normal) ? "Downloads/" + normal : normal;
}

// Also sets `redirected`, so that copies from an earlier session count as a change although
// nothing was downloaded. A file without a folder in its path adds no downloaded folder.
void ContentFiles::redirect(std::string const& path) {
    std::string normal = normalizeContentPath(path);
    redirects[normal] = "Downloads/" + normal;
    redirected = true;
    if (normal.find('/') != std::string::npos)
        downloadedFolders.insert(getFolderFromPath(normal));
}

// The first announced total counts and later ones are ignored. It is capped at mostOfferedFiles,
// which bounds how many offers addOffer stores.
void ContentFiles::startList(uint32_t total) {
    if (listStarted)
        return;
    listStarted = true;
    expectedCount = std::min<uint32_t>(total, static_cast<uint32_t>(mostOfferedFiles));
}

void ContentFiles::addOffer(ContentFile const& offer) {
    if (offers.size() >= expectedCount)
        return;
    // The kind is worked out again from the path, so an offer whose kind and extension disagree is
    // refused. The empty record keeps its place, so later offers stay at the positions that the
    // server counts.
    if (offer.kind == 0 || offer.kind != static_cast<uint8_t>(contentFileKind(offer.path))) {
        error("Server offered a kind of file clients don't take: " + escapeForLog(offer.path));
        offers.emplace_back();
        return;
    }
    if (!isPathInsideGameFolder(offer.path) || offer.size == 0 || offer.size > largestOfferedFile) {
        error("Server offered a file with a bad path or size: " + escapeForLog(offer.path));
        offers.emplace_back();
        return;
    }
    offers.push_back(offer);
}

void ContentFiles::setTicket(uint16_t port, std::string const& token) {
    ticketPort = port;
    ticket = token;
}

// Does its work once, as checksums mean reading whole files; later calls repeat the answer. The
// file at its own path is tried first, then the downloaded copy.
bool ContentFiles::checkList() {
    if (listChecked)
        return !missing.empty();
    listChecked = true;
    missing.clear();
    for (ContentFile const& offer : offers) {
        if (offer.kind == 0)
            continue;
        if (matchesOffer(offer.path, offer))
            continue;
        if (matchesOffer(downloadedCopyPath(offer.path), offer))
            redirect(offer.path);
        else
            missing.push_back(offer);
    }
    // With nothing to fetch beginDownload need not run, so the download counts as settled here and
    // takeDownloadsFinished can report redirects.
    if (missing.empty())
        settled = true;
    return !missing.empty();
}

void ContentFiles::beginDownload(std::vector<uint16_t> const& ids) {
    settled = true;
    incoming.clear();
    queue.clear();
    writtenCount = totalBytes = doneBytes = 0;
    startTicks = transferTicks();
    for (uint16_t id : ids) {
        auto found =
            std::find_if(missing.begin(), missing.end(), [id](ContentFile const& file) { return file.id == id; });
        // An id chosen twice is queued once: its pieces would otherwise count twice.
        if (found == missing.end() || incoming.count(id))
            continue;
        incoming[id] = Incoming{*found, {}};
        totalBytes += found->size;
        queue.push_back(id);
    }
    if (!queue.empty())
        info("Downloading " + std::to_string(queue.size()) + " files (" + transferSizeName(totalBytes) +
             ") from the server");
}

// Takes the ticket out before testing it, so each ticket serves one attempt even when that fails.
// On false, `incoming` and the queue are unchanged.
bool ContentFiles::startStream(ENetAddress const& server) {
    std::string token = std::exchange(ticket, std::string());
    if (token.size() != ticketLength || ticketPort == 0 || incoming.empty())
        return false;
    std::vector<FileDownload::Wanted> wanted;
    for (uint16_t id : queue) {
        auto found = incoming.find(id);
        if (found != incoming.end())
            wanted.push_back({found->second.file, downloadedCopyPath(found->second.file.path)});
    }
    ENetAddress address = server;
    address.port = ticketPort;
    streamCounted = 0;
    // Ends an older stream before the new one is built; the assignment alone would construct the
    // new one first.
    stream.reset();
    stream = std::make_unique<FileDownload>(address, std::move(token), std::move(wanted));
    return true;
}

bool ContentFiles::pollStream(std::vector<uint16_t>& undelivered) {
    if (!stream)
        return false;
    // Asked before the results are taken: if it were asked afterwards, files finished between the
    // two calls would be lost with the stream.
    bool ended = stream->isFinished();
    for (std::string const& text : stream->takeProblems())
        error(text);
    for (uint16_t id : stream->takeWritten()) {
        auto found = incoming.find(id);
        if (found == incoming.end())
            continue;
        writtenCount++;
        doneBytes += found->second.file.size;
        streamCounted += found->second.file.size;
        redirect(found->second.file.path);
        incoming.erase(found);
    }
    if (!ended)
        return false;
    stream.reset();
    streamCounted = 0;
    // Filled only when the stream has ended, in queue order, with the files still in `incoming`,
    // which takeChunk can then receive.
    undelivered.clear();
    for (uint16_t id : queue)
        if (incoming.count(id))
            undelivered.push_back(id);
    if (!undelivered.empty())
        info(std::to_string(undelivered.size()) + " files didn't come over TCP, asking for them over ENet instead");
    else
        downloadEnded();
    return true;
}

void ContentFiles::takeChunk(uint16_t id, uint32_t size, uint32_t offset, unsigned char const* data, uint64_t length) {
    auto found = incoming.find(id);
    if (found == incoming.end())
        return;
    Incoming& file = found->second;
    uint64_t have = file.bytes.size();
    // Pieces must follow each other without gaps. The sum is made in 64 bits so it cannot wrap at
    // 4 GiB: with 600 of 1000 bytes here, offset 600 and length 500 give 1100 and the file is
    // given up.
    if (size != file.file.size || offset != have || static_cast<uint64_t>(offset) + length > size) {
        error("Bad part of " + escapeForLog(file.file.path) + " from the server, giving up on it");
        // Takes the lost file out of the total, so the progress can still reach the end.
        totalBytes -= std::min<uint64_t>(totalBytes, file.file.size);
        incoming.erase(found);
        if (incoming.empty())
            downloadEnded();
        return;
    }
    // The buffer grows as the bytes come: a size the server announces reserves nothing, or 4096
    // offers of 64 MiB, each sent a first piece of no bytes, would ask for 256 GiB.
    file.bytes.append(reinterpret_cast<char const*>(data), static_cast<size_t>(length));
    doneBytes += length;
    if (file.bytes.size() < size)
        return;
    // Copied and moved out first, because erasing the entry destroys what `file` refers to.
    ContentFile offer = file.file;
    std::string bytes = std::move(file.bytes);
    incoming.erase(found);
    if (getBufferChecksum(bytes.data(), bytes.size()) != offer.crc) {
        error("Server's " + escapeForLog(offer.path) + " didn't match the checksum it listed, not keeping it");
    } else {
        // Written whole or not at all: a failed write keeps
        // an earlier copy and leaves no half file.
        std::string local = downloadedCopyPath(offer.path);
        if (writeFileAtomic(local, bytes)) {
            writtenCount++;
            redirect(offer.path);
        } else {
            error("Couldn't write " + escapeForLog(local));
        }
    }
    if (incoming.empty())
        downloadEnded();
}

// The second count is the whole queue, so files that were given up show as the difference. Only a
// file really written sets `wroteFiles`.
void ContentFiles::downloadEnded() {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<float>(transferTicks() - startTicks) / 1000.0f);
    info("Downloaded " + std::to_string(writtenCount) + " of " + std::to_string(queue.size()) + " files (" +
         transferSizeName(doneBytes) + ") in " + seconds + " seconds");
    if (writtenCount != 0)
        wroteFiles = true;
}

bool ContentFiles::takeWantsMore() { return std::exchange(wantsMore, false); }

// Clears both flags on success, so each change of content is reported once.
bool ContentFiles::takeDownloadsFinished() {
    if (!settled || !incoming.empty() || stream || !(wroteFiles || redirected))
        return false;
    wroteFiles = redirected = false;
    return true;
}

// The same conditions without clearing the flags, so it stays true until takeDownloadsFinished has
// reported.
bool ContentFiles::downloadPending() const {
    return !incoming.empty() || stream || (settled && (wroteFiles || redirected));
}

uint64_t ContentFiles::getDownloadDone() const {
    uint64_t done = doneBytes;
    if (stream) {
        uint64_t progress = stream->getProgress();
        // Files the stream has finished are already in doneBytes, so only the rest is added: with
        // doneBytes and streamCounted at 300 and progress at 450, the result is 450. The
        // comparison keeps the unsigned difference from wrapping.
        done += progress > streamCounted ? progress - streamCounted : 0;
    }
    return done;
}

float ContentFiles::getProgress() const {
    // No bytes to fetch counts as complete and avoids dividing by zero.
    if (totalBytes == 0)
        return 1.0f;
    float fraction = static_cast<float>(static_cast<double>(getDownloadDone()) / static_cast<double>(totalBytes));
    return std::min(fraction, 1.0f);
}

void ContentFiles::clear() {
    // The stream goes first, before the state that describes its files. Without the redirects,
    // paths lead to the game's own files again.
    stream.reset();
    ticketPort = 0;
    streamCounted = startTicks = 0;
    writtenCount = totalBytes = doneBytes = 0;
    expectedCount = 0;
    ticket.clear();
    queue.clear();
    offers.clear();
    missing.clear();
    redirects.clear();
    downloadedFolders.clear();
    incoming.clear();
    listStarted = listChecked = wroteFiles = redirected = settled = wantsMore = false;
}

} // namespace qvl::content
