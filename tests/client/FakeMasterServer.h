/*
 * Lets a test feed the client chosen master server results and read back what it asked for. Each
 * request override only appends its name and arguments, parted by single spaces, to `calls`; it
 * starts no work and produces no result. Requests and results are not linked, so the test has to
 * put each answer into `queued` itself. The usual order is installIn, drive the client through its
 * slot, then look at the recorded lines with called or countStarting.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "online/MasterServer.h"

namespace qvl::test {

// Stands in for the master server's worker: every request is written down as one line of text,
// and takeResults hands over whatever the test queued.
class FakeMasterServer : public online::MasterServer {
public:
    std::vector<online::MasterResult> queued;
    // Lines stand in call order and are not cleared by anything in this class, so a test that
    // counts only later requests has to empty the list first.
    std::vector<std::string> calls;

    std::vector<online::MasterResult> takeResults() override {
        // Each result is delivered once: the whole batch moves out in queue order, and a second
        // call with nothing new queued returns an empty vector.
        std::vector<online::MasterResult> taken = std::move(queued);
        queued.clear();
        return taken;
    }
    void logIn(std::string const& login, std::string const& password) override {
        calls.push_back("logIn " + login + " " + password);
    }
    void createHostingKey(std::string const& token, std::string const& label) override {
        calls.push_back("createHostingKey " + token + " " + label);
    }
    void fetchUpdateManifest(std::string const& url) override { calls.push_back("fetchUpdateManifest " + url); }
    void downloadUpdateFile(std::string const& url, std::string const& path, unsigned tag) override {
        calls.push_back("downloadUpdateFile " + url + " " + path + " " + std::to_string(tag));
    }
    void checkToken(std::string const& token) override { calls.push_back("checkToken " + token); }
    void requestPlayingKey(std::string const& token) override { calls.push_back("requestPlayingKey " + token); }
    void logOut(std::string const& token, int keyId) override {
        calls.push_back("logOut " + token + " " + std::to_string(keyId));
    }
    void fetchServers(int version) override { calls.push_back("fetchServers " + std::to_string(version)); }
    void fetchServerDetail(int id) override { calls.push_back("fetchServerDetail " + std::to_string(id)); }
    void fetchThumbnail(std::string const& url, unsigned id) override {
        calls.push_back("fetchThumbnail " + url + " " + std::to_string(id));
    }
    void fetchAddOns(int page) override { calls.push_back("fetchAddOns " + std::to_string(page)); }
    void downloadAddOn(std::string const& url, std::string const& path, unsigned id) override {
        calls.push_back("downloadAddOn " + url + " " + path + " " + std::to_string(id));
    }
    void fetchForumSections(unsigned tag) override { calls.push_back("fetchForumSections " + std::to_string(tag)); }
    void fetchForumThreads(int sectionId, int page, int perPage, unsigned tag) override {
        calls.push_back("fetchForumThreads " + std::to_string(sectionId) + " " + std::to_string(page) + " " +
                        std::to_string(perPage) + " " + std::to_string(tag));
    }
    void fetchForumThread(int threadId, int page, int perPage, unsigned tag) override {
        calls.push_back("fetchForumThread " + std::to_string(threadId) + " " + std::to_string(page) + " " +
                        std::to_string(perPage) + " " + std::to_string(tag));
    }
    void postForumThread(std::string const& token, int sectionId, std::string const& title, std::string const& text,
                         unsigned tag) override {
        // Nothing is quoted or escaped, so a title "a b" with text "c" gives the same line as a
        // title "a" with text "b c".
        calls.push_back("postForumThread " + token + " " + std::to_string(sectionId) + " " + title + " " + text + " " +
                        std::to_string(tag));
    }
    void postForumReply(std::string const& token, int threadId, std::string const& text, unsigned tag) override {
        calls.push_back("postForumReply " + token + " " + std::to_string(threadId) + " " + text + " " +
                        std::to_string(tag));
    }

    // Puts a fresh stand-in with the base address "http://127.0.0.1:9" into the client's slot.
    static FakeMasterServer* installIn(std::shared_ptr<online::MasterServer>& slot) {
        auto fake = std::make_shared<FakeMasterServer>();
        fake->setBaseUrl("http://127.0.0.1:9");
        // The pointer is taken before the move, which leaves `fake` null. The slot then owns the
        // object, so the returned pointer is valid only while the slot, or a copy of it, still
        // holds this instance.
        FakeMasterServer* raw = fake.get();
        slot = std::move(fake);
        return raw;
    }

    // The whole line must match, arguments included: "fetchServers" alone does not match
    // "fetchServers 3".
    bool called(std::string const& line) const {
        for (std::string const& call : calls)
            if (call == line)
                return true;
        return false;
    }
    // Only a match at position 0 counts. The prefix "fetchForumThread" also counts
    // "fetchForumThreads" lines; a trailing space keeps the two apart.
    size_t countStarting(std::string const& prefix) const {
        size_t count = 0;
        for (std::string const& call : calls)
            if (call.rfind(prefix, 0) == 0)
                count++;
        return count;
    }
};

} // namespace qvl::test
