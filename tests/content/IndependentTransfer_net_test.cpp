// The game's file server and download thread against two small Python programs that know only
// the byte layout of the TCP transfer (tests/content/file_transfer_client.py and
// misbehaving_file_server.py, with file_transfer_layout.py): they share no code with the game, so
// a misreading of the layout on both sides cannot pass.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "content/ContentFiles.h"
#include "content/FileServer.h"
#include "content/LoopbackSockets.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string const programFolder = QVL_SOURCE_DIR "/tests/content/";

// The interpreter itself: the build's Python 3 may be a version manager's launcher, which takes
// a second or more to start each time.
std::string const& python() {
    // A function-local static, so the extra process runs once, on the first call. If that run
    // fails or prints a path that doesn't exist, the configured interpreter is used as it is.
    static std::string const interpreter = [] {
        auto found = qvl::test::runProcess(QVL_PYTHON, {"-c", "import sys; print(sys.executable)"}, ".");
        std::string path = found.output.substr(0, found.output.find('\n'));
        return found.exitStatus == 0 && std::filesystem::exists(path) ? path : std::string(QVL_PYTHON);
    }();
    return interpreter;
}

// The standard fixes what mt19937 yields for a seed, so the bytes are the same on every run. They
// are too random for zlib to shorten, which is why the tests expect such a file to go raw.
std::string independentTransferRandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

// The real media files of the shared test data, as name and bytes.
std::vector<std::pair<std::string, std::string>> mediaFiles() {
    // Names whose kind is unknown are left out, so each offer made from this list has a kind the
    // game recognises.
    std::vector<std::pair<std::string, std::string>> files;
    for (auto const& name : qvl::test::folderEntries(qvl::test::testdataDir() / "media"))
        if (contentFileKind(name) != ContentFileKind::unknown)
            files.emplace_back(name, qvl::test::readFile(qvl::test::testdataDir() / "media" / name));
    return files;
}

// Gives each test its own game folder, made the current directory because the game's content
// paths, such as Downloads/a.png, are relative to it. A derived fixture puts either the game's
// server or the independent one on the port chosen here.
class IndependentProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = qvl::test::freeLoopbackPort();
        ASSERT_NE(port, 0);
    }
    // A file of the game folder, offered under `id`.
    ContentFile offer(uint16_t id, std::string const& path, std::string const& bytes) {
        // Size and checksum come from the bytes passed in, not from the disk. Writing the file
        // again later therefore leaves the offer stale, which the edited.png case relies on.
        qvl::test::writeFile(folder / path, bytes);
        return {id, path, uint8_t(contentFileKind(path)), uint32_t(bytes.size()), test::crcOf(bytes)};
    }

    // Must stay declared before inFolder, whose initializer uses its path. Destruction runs the
    // other way round, so inFolder goes first.
    qvl::test::TempDir folder;
    qvl::test::ScopedCurrentPath inFolder{folder.path()};
    qvl::test::LogCapture log;
    int port = 0;
};

// ---------------------------------------------------------------------------------------------
// The independent client against the game's file server in process.

class IndependentClientTest : public IndependentProgramTest {
protected:
    void SetUp() override {
        IndependentProgramTest::SetUp();
        server = std::make_unique<FileServer>();
        ASSERT_TRUE(server->start(uint16_t(port)));
    }
    // Ends the server while the log capture and the temporary folder still exist.
    void TearDown() override { server.reset(); }

    // Runs the client with the token and its expectations ("ID=PATH", "ID=PATH:MODE", "ID=-").
    qvl::test::ProcessResult fetch(std::string const& token, std::vector<std::string> expects, bool refused = false) {
        // With -B Python writes no bytecode cache into the source tree when the program imports
        // the layout module. The client runs in the game folder, so the paths in its expectations
        // are relative to that.
        std::vector<std::string> arguments = {"-B", programFolder + "file_transfer_client.py"};
        if (refused)
            arguments.push_back("--refused");
        arguments.push_back(std::to_string(port));
        arguments.push_back(token);
        arguments.insert(arguments.end(), expects.begin(), expects.end());
        // Blocks until the client is done. Nobody calls the server's poll meanwhile, so the
        // transfer has to work without it; the tests poll afterwards to get the log lines.
        return qvl::test::runProcess(python(), arguments, folder.path(), {}, std::chrono::seconds(120));
    }
    // Matches the start of a line against the whole captured log, older lines included. A test
    // that expects the same line again has to clear the log first.
    bool pollUntilLogged(std::string const& start) {
        return qvl::test::waitUntil([&] {
            server->poll();
            for (auto const& line : log.lines)
                if (line.text.rfind(start, 0) == 0)
                    return true;
            return false;
        });
    }
    // The byte count of the client's last line "ok R records B bytes".
    static uint64_t bytesReceived(std::string const& output) {
        // For "ok 3 records 51 bytes" the word records is found with its leading space at 4, and 9
        // further on stoull reads 51 and stops at the space. Without an ok line the result is the
        // largest uint64_t, which matches no expected count.
        size_t at = output.rfind("ok ");
        if (at == std::string::npos)
            return ~uint64_t(0);
        size_t records = output.find(" records ", at);
        return std::stoull(output.substr(records + 9));
    }

    std::unique_ptr<FileServer> server;
};

TEST_F(IndependentClientTest, ChecksEveryRecordOfRealAndMadeFiles) {
    QVL_REQUIRE_TESTDATA();
    std::vector<ContentFile> offers;
    std::vector<std::string> expects;
    for (auto const& [name, bytes] : mediaFiles()) {
        std::string path = "Add-ons/Media/" + name;
        // Ids are the positions in the list, so the next free id is always the current size; the
        // made files carry on from there.
        offers.push_back(offer(uint16_t(offers.size()), path, bytes));
        expects.push_back(std::to_string(offers.back().id) + "=" + path);
    }
    // Keeps the test from passing on a media folder that is nearly empty.
    ASSERT_GE(offers.size(), 10u);
    uint16_t zeros = uint16_t(offers.size());
    offers.push_back(offer(zeros, "Add-ons/Made/zeros.png", std::string(1048576, '\0')));
    offers.push_back(offer(zeros + 1, "Add-ons/Made/noise.ogg", independentTransferRandomBytes(100000, 5)));
    offers.push_back(offer(zeros + 2, "Add-ons/Made/edited.png", "as offered"));
    std::string token = server->issueTicket(1, "Ann", offers);
    // Has to come after issueTicket: the ticket promises 10 bytes, and the disk now holds 12
    // different ones. The client must get nothing for this id.
    qvl::test::writeFile(folder / "Add-ons/Made/edited.png", "edited since");
    std::string const z = std::to_string(zeros);
    // Mode 2 is a zlib stream and mode 1 raw bytes, so the zeros must be compressed and the noise
    // must not.
    expects.push_back(z + "=Add-ons/Made/zeros.png:2");
    expects.push_back(std::to_string(zeros + 1) + "=Add-ons/Made/noise.ogg:1");
    expects.push_back(std::to_string(zeros + 2) + "=-");
    expects.push_back("4000=-"); // beyond the offers

    auto result = fetch(token, expects);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ASSERT_TRUE(pollUntilLogged("Couldn't send")) << log.dump();
    // One line each for the start, the finish and the edited file. The id beyond the offers gets
    // no line of its own.
    ASSERT_EQ(log.lines.size(), 3u) << log.dump();
    // All offers but the edited one count as sent.
    std::string const sent = std::to_string(offers.size() - 1) + " files to Ann in ";
    EXPECT_EQ(log.lines[1].text.rfind("Finished sending " + sent, 0), 0u) << log.dump();
    // The size the server logs is held against what the client itself counted on the wire.
    std::string const after = ", " + transferSizeName(bytesReceived(result.output)) + " after compression";
    EXPECT_NE(log.lines[1].text.find(after), std::string::npos) << log.dump() << result.output;
    EXPECT_EQ(log.lines[2].text, "Couldn't send Add-ons/Made/edited.png to Ann, it changed since it was offered");
}

TEST_F(IndependentClientTest, RequestsServedAsTheyAsk) {
    std::vector<ContentFile> three = {offer(0, "a.png", "aaaaaaaaaa"), offer(1, "b.png", "bbbbbbbbbb"),
                                      offer(2, "c.png", "cccccccccc")};
    // The byte counts follow from 7 bytes of overhead for each record, empty ones included. Three
    // raw files of 10 bytes make 3 * 17 = 51; one file and two empty repeats make 17 + 7 + 7 = 31.
    // In the repeated case the first log line counts the three ids asked for but the size of one
    // file, and the last line counts the one file sent.
    struct Case {
        char const* name;
        std::vector<std::string> expects;
        char const* sending;
        // Only the start of the line, which goes on with text that varies before the byte count.
        char const* finished;
        uint64_t bytes;
    } const cases[] = {
        {"three raw files",
         {"0=a.png:1", "1=b.png:1", "2=c.png:1"},
         "Sending 3 files (30 Bytes) to Ann",
         "Finished sending 3 files to Ann in ",
         51},
        {"nothing asked for", {}, "Sending 0 files (0 Bytes) to Ann", "Finished sending 0 files to Ann in ", 0},
        {"one id three times",
         {"2=c.png:1", "2=-", "2=-"},
         "Sending 3 files (10 Bytes) to Ann",
         "Finished sending 1 files to Ann in ",
         31},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each round needs a new ticket, since one that has been used is refused.
        auto result = fetch(server->issueTicket(1, "Ann", three), c.expects);
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(bytesReceived(result.output), c.bytes) << result.output;
        ASSERT_TRUE(pollUntilLogged("Finished sending")) << log.dump();
        auto infos = log.texts('i');
        ASSERT_EQ(infos.size(), 2u) << log.dump();
        EXPECT_EQ(infos[0], c.sending);
        EXPECT_EQ(infos[1].rfind(c.finished, 0), 0u) << infos[1];
        EXPECT_NE(infos[1].find(", " + std::to_string(c.bytes) + " Bytes after compression"), std::string::npos)
            << infos[1];
    }
}

TEST_F(IndependentClientTest, BadRequestsGetNoByte) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    std::string used = server->issueTicket(2, "Bob", offers);
    // Spends Bob's ticket with a good request, so that the first case below fails for no other
    // reason than reuse.
    ASSERT_EQ(fetch(used, {"0=a.png"}).exitStatus, 0);
    ASSERT_TRUE(pollUntilLogged("Finished sending 1 files to Bob")) << log.dump();
    std::string token = server->issueTicket(1, "Ann", offers);
    std::string unknown = token;
    // Changing one character to a different digit keeps the length and guarantees another token: a
    // leading 0 becomes 1, and anything else becomes 0.
    unknown[0] = unknown[0] == '0' ? '1' : '0';
    struct Case {
        char const* name;
        // The last case carries the good token, so its number of ids alone is what gets it
        // refused.
        std::string token;
        size_t ids;
    } const cases[] = {{"token already used", used, 1}, {"unknown token", unknown, 1}, {"4097 ids", token, 4097}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto result = fetch(c.token, std::vector<std::string>(c.ids, "0=-"), true);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_NE(result.output.find("refused"), std::string::npos) << result.output;
        server->poll();
        // A refused request leaves no line in the log either.
        EXPECT_TRUE(log.lines.empty()) << log.dump();
    }
    // The refused requests left the good ticket alone.
    EXPECT_EQ(fetch(token, {"0=a.png:1"}).exitStatus, 0);
}

// ---------------------------------------------------------------------------------------------
// The game's download thread against the independent server, which misbehaves on command.

class IndependentServerTest : public IndependentProgramTest {
protected:
    // Goes both to the server's command line and to setTicket, so the two sides agree on it.
    static constexpr char const* token = "0123456789abcdef0123456789abcdef";

    // The ContentFiles object outlives the fixture, so its state must not reach the next test.
    void TearDown() override { files.clear(); }

    // Starts the server with `faults` and the offers, and waits until it listens.
    std::unique_ptr<qvl::test::ChildProcess> startServer(std::vector<ContentFile> const& offers,
                                                         std::vector<std::string> const& faults) {
        std::vector<std::string> arguments = {"-B", programFolder + "misbehaving_file_server.py", std::to_string(port),
                                              token};
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        for (auto const& file : offers)
            arguments.push_back(std::to_string(file.id) + "=" + file.path);
        // Each start gets its own log file, server1.log, server2.log and so on, so a "listening"
        // line from an earlier run can't be taken for this one's.
        auto child = std::make_unique<qvl::test::ChildProcess>(
            python(), arguments, folder.path(), folder / ("server" + std::to_string(++servers) + ".log"));
        EXPECT_TRUE(child->started());
        // Also ends when the program exits, so a failed start is reported at once with its output.
        // That is why the next check looks for the line again.
        bool listening = qvl::test::waitUntil(
            [&] { return child->output().find("listening ") != std::string::npos || !child->running(); });
        EXPECT_TRUE(listening && child->output().find("listening ") != std::string::npos) << child->output();
        return child;
    }
    // Queues the offers as chosen and starts the stream with the ticket.
    bool start(std::vector<ContentFile> const& offers) {
        files.clear();
        // Copies from an earlier case would otherwise make downloaded() true for files that never
        // came this time.
        fs::remove_all(folder / "Downloads");
        // Filled in directly, where the ids chosen below are looked up; the ticket has to be set
        // before startStream, which takes only the ENet address.
        files.missing = offers;
        std::vector<uint16_t> ids;
        for (auto const& file : offers)
            ids.push_back(file.id);
        files.beginDownload(ids);
        files.setTicket(uint16_t(port), token);
        ENetAddress server{};
        enet_address_set_host_ip(&server, "127.0.0.1");
        server.port = 1; // the ENet port, which the ticket's replaces
        return files.startStream(server);
    }
    // Polls until the stream ends; the ids it hands back.
    std::vector<uint16_t> finish() {
        std::vector<uint16_t> undelivered;
        if (qvl::test::waitUntil([&] { return files.pollStream(undelivered); }, std::chrono::seconds(120)))
            return undelivered;
        ADD_FAILURE() << "the download did not end";
        // No test offers this id, so the caller's comparison fails as well.
        return {9999};
    }
    // A file that is absent, cut short or altered counts as not downloaded, since the checksum is
    // that of the offered bytes.
    bool downloaded(ContentFile const& file) {
        fs::path path = folder / "Downloads" / file.path;
        return fs::exists(path) && test::crcOf(qvl::test::readFile(path)) == file.crc;
    }

    ContentFiles& files = contentFiles();
    int servers = 0;
};

TEST_F(IndependentServerTest, DownloadMeetsEachMisbehaviour) {
    QVL_REQUIRE_TESTDATA();
    // Real files first; the zeros go as a zlib stream, the noise raw.
    auto media = mediaFiles();
    ASSERT_GE(media.size(), 3u);
    std::vector<ContentFile> offers;
    // Ids start at 10 and records count from 1, so record 1 carries id 10 and record 4 the zeros
    // with id 13.
    for (size_t index = 0; index < 3; index++)
        offers.push_back(offer(uint16_t(10 + index), "Add-ons/Media/" + media[index].first, media[index].second));
    offers.push_back(offer(13, "Add-ons/Made/zeros.png", std::string(1048576, '\0')));
    offers.push_back(offer(14, "Add-ons/Made/noise.ogg", independentTransferRandomBytes(100000, 3)));

    std::string const notTheFile =
        "The server sent something that wasn't the file it was asked for, giving up on the rest";
    std::string const stopped = "The server stopped sending files part way through";
    // A wrong id, an overlong zlib stream or an early close ends the stream, so that record and
    // all after it are handed back: a fault in record 4 gives 13 and 14. A bad checksum costs one
    // file, as the stream can go on with the next record: a fault in record 2 gives just 11.
    struct Case {
        char const* name;
        std::vector<std::string> faults;
        std::vector<std::string> errors;
        std::vector<uint16_t> undelivered;
    } const cases[] = {
        {"well behaved", {}, {}, {}},
        {"well behaved, every file raw", {"--raw"}, {}, {}},
        {"closes after the second of five", {"--close-after", "2"}, {stopped}, {12, 13, 14}},
        {"closes before the first", {"--close-after", "0"}, {stopped}, {10, 11, 12, 13, 14}},
        {"another id in the first record", {"--wrong-id", "1"}, {notTheFile}, {10, 11, 12, 13, 14}},
        {"another id in the fourth record", {"--wrong-id", "4"}, {notTheFile}, {13, 14}},
        {"zlib stream longer than compressBound", {"--oversize", "4"}, {notTheFile}, {13, 14}},
        {"bad checksum on a raw file, then the rest",
         {"--bad-crc", "2"},
         {"Server's " + offers[1].path + " didn't match the checksum it listed, not keeping it"},
         {11}},
        {"bad checksum in a zlib stream, then the rest",
         {"--bad-crc", "4"},
         {"Server's Add-ons/Made/zeros.png didn't match the checksum it listed, not keeping it"},
         {13}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto server = startServer(offers, c.faults);
        ASSERT_TRUE(start(offers));
        EXPECT_EQ(finish(), c.undelivered);
        EXPECT_EQ(log.errors(), c.errors) << log.dump();
        for (auto const& file : offers) {
            bool handedBack = std::find(c.undelivered.begin(), c.undelivered.end(), file.id) != c.undelivered.end();
            // Each file is either kept or handed back, never both and never neither.
            EXPECT_EQ(downloaded(file), !handedBack) << file.path;
            // The originals written by offer() also lie in the game folder, so this shows that a
            // delivered file resolves to its copy under Downloads and the others to the plain
            // path.
            EXPECT_EQ(contentPath(file.path), (handedBack ? "" : "Downloads/") + file.path) << file.path;
        }
        // Waiting for the program to end also frees the port, which the next case's server listens
        // on.
        auto ended = server->wait(std::chrono::seconds(60));
        // The server checked the request: magic, ticket, count and the ids in order.
        EXPECT_EQ(ended.exitStatus, 0) << ended.output;
        EXPECT_NE(ended.output.find("request 10,11,12,13,14\n"), std::string::npos) << ended.output;
    }
}

TEST_F(IndependentServerTest, NothingSentForAnIdIsAskedForOverENet) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789"), offer(1, "b.png", "9876543210")};
    // The server offers only the second.
    auto server = startServer({offers[1]}, {});
    // Asks for ids 0 and 1 while the server has just 1. The gap must not end the stream: 0 is
    // handed back without an error, and 1 still arrives after it.
    ASSERT_TRUE(start(offers));
    EXPECT_EQ(finish(), std::vector<uint16_t>{0});
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_TRUE(log.has("1 files didn't come over TCP, asking for them over ENet instead")) << log.dump();
    EXPECT_FALSE(downloaded(offers[0]));
    EXPECT_TRUE(downloaded(offers[1]));
    EXPECT_EQ(server->wait(std::chrono::seconds(60)).exitStatus, 0);
}

TEST_F(IndependentServerTest, LeavingDuringAStalledTransferIsQuiet) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    auto server = startServer(offers, {"--stall"});
    ASSERT_TRUE(start(offers));
    // Once the request is printed the download is under way, so clear() below meets a transfer in
    // progress and not one still connecting.
    ASSERT_TRUE(qvl::test::waitUntil([&] { return server->output().find("request 0\n") != std::string::npos; }))
        << server->output();
    log.clear();
    auto began = Clock::now();
    files.clear();
    // The server sends nothing that would end the transfer, so clear() has to break off the wait
    // from this side.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 5.0);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    auto ended = server->wait(std::chrono::seconds(60));
    // Shows that the connection was really closed, not just forgotten by the game.
    EXPECT_NE(ended.output.find("client left"), std::string::npos) << ended.output;
}

} // namespace
} // namespace qvl::content
