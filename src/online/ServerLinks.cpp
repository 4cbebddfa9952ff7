#include "online/ServerLinks.h"

#include <mutex>

#include "core/StringFunctions.h"

namespace qvl::online {

namespace {

std::mutex linkMutex;
std::string queuedLink;

bool isServerLink(std::string const& link) {
    return link.size() >= 7 && link.size() <= 512 && lowercase(link.substr(0, 6)) == "qvl://";
}

} // namespace

// The hand-off socket comes with online services; until then no running copy is ever found,
// so every copy starts on its own.
bool passServerLinkToRunningGame(std::string const& link) {
    if (!isServerLink(link))
        return false;
    return false;
}

void registerServerLinkHandler() {}

void queueServerLink(std::string const& link) {
    std::lock_guard lock(linkMutex);
    queuedLink = link;
}

std::string takeQueuedServerLink() {
    std::lock_guard lock(linkMutex);
    std::string link = std::move(queuedLink);
    queuedLink.clear();
    return link;
}

bool serverLinkWaiting() {
    std::lock_guard lock(linkMutex);
    return !queuedLink.empty();
}

bool takeServerLink(std::string& link) {
    std::string taken = takeQueuedServerLink();
    if (taken.empty())
        return false;
    link = std::move(taken);
    return true;
}

ServerLinkListener::~ServerLinkListener() { stop(); }

bool ServerLinkListener::start() { return canListen(); }

void ServerLinkListener::stop() {
    stopFlag = true;
    if (thread.joinable())
        thread.join();
}

} // namespace qvl::online
