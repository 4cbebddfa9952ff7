#include "content/ContentFiles.h"

#include <algorithm>
#include <utility>

#include "core/FileFunctions.h"
#include "core/Logger.h"

namespace qvl::content {

namespace {

ContentFiles* standInFiles = nullptr;

} // namespace

ContentFiles& contentFiles() {
    static ContentFiles files;
    return standInFiles ? *standInFiles : files;
}

void replaceContentFiles(ContentFiles* standIn) { standInFiles = standIn; }

void ContentFiles::startList(uint32_t total) {
    if (listStarted)
        return;
    listStarted = true;
    expectedCount = std::min<uint32_t>(total, static_cast<uint32_t>(mostOfferedFiles));
}

void ContentFiles::addOffer(ContentFile const& offer) {
    if (offers.size() >= expectedCount)
        return;
    if (offer.kind == 0 || offer.kind != static_cast<uint8_t>(contentFileKind(offer.path))) {
        error("Server offered a kind of file clients don't take: " + offer.path);
        offers.emplace_back();
        return;
    }
    if (!isPathInsideGameFolder(offer.path) || offer.size == 0 || offer.size > largestOfferedFile) {
        error("Server offered a file with a bad path or size: " + offer.path);
        offers.emplace_back();
        return;
    }
    offers.push_back(offer);
}

void ContentFiles::setTicket(uint16_t port, std::string const& token) {
    ticketPort = port;
    ticket = token;
}

bool ContentFiles::checkList() {
    listChecked = true;
    missing.clear();
    settled = true;
    return false;
}

void ContentFiles::beginDownload(std::vector<uint16_t> const& ids) {
    wanted = ids;
    settled = true;
}

bool ContentFiles::startStream(std::string const&, uint16_t) { return false; }

bool ContentFiles::pollStream(std::vector<uint16_t>&) { return false; }

bool ContentFiles::takeWantsMore() {
    return std::exchange(wantsMore, false);
}

bool ContentFiles::takeDownloadsFinished() {
    if (!downloadsFinished)
        return false;
    downloadsFinished = false;
    wanted.clear();
    return true;
}

void ContentFiles::clear() {
    ContentFiles::operator=(ContentFiles());
}

} // namespace qvl::content
