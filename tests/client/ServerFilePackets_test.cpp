// The holders of the content packets (offer list 49, file piece 50, ticket 52) against packets
// written by hand, applied to the process's content store in a temporary game folder.
#include <string>
#include <vector>

#include <zlib.h>

#include "ClientPacketFixture.h"
#include "content/ContentFiles.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

using test::text;
using test::u16;
using test::u32;

uint32_t crcOf(std::string const& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string piece(uint8_t flags, uint16_t id, uint32_t size, uint32_t offset, std::string const& bytes) {
    return qvl::test::message(ServerPacketId::serverFileData) + std::string(1, char(flags)) + u16(id) + u32(size) +
           u32(offset) + bytes;
}

class ServerFilePackets : public test::ClientPacketFixture {
protected:
    ServerFilePackets() { files.clear(); }
    ~ServerFilePackets() override { files.clear(); }

    // The files queued as if the player chose them.
    void queue(std::vector<content::ContentFile> const& offers) {
        files.missing = offers;
        std::vector<uint16_t> ids;
        for (auto const& offer : offers)
            ids.push_back(offer.id);
        qvl::test::LogCapture quiet;
        files.beginDownload(ids);
    }

    qvl::test::TempDir folder;
    qvl::test::ScopedCurrentPath inFolder{folder.path()};
    content::ContentFiles& files = content::contentFiles();
};

TEST_F(ServerFilePackets, OfferListAndTicket) {
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::serverFileList) + u32(0)));
    EXPECT_FALSE(files.listStarted);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::serverFileList) + u32(0) + char(0)));
    EXPECT_TRUE(files.listStarted);
    EXPECT_TRUE(files.listComplete());

    files.clear();
    std::string entry = u16(3) + char(3) + u32(10) + u32(0x11223344) + text("a.png");
    std::string cut = u16(4) + char(3) + u32(10) + u32(1) + char(9) + "b.pn";
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::serverFileList) + u32(2) + char(2) + entry + cut));
    ASSERT_EQ(files.offers.size(), 1u);
    EXPECT_EQ(files.offers[0].id, 3);
    EXPECT_EQ(files.offers[0].kind, 3);
    EXPECT_EQ(files.offers[0].size, 10u);
    EXPECT_EQ(files.offers[0].crc, 0x11223344u);
    EXPECT_EQ(files.offers[0].path, "a.png");

    std::string const token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::serverFileTicket) + u16(4321) + token.substr(0, 31)));
    EXPECT_EQ(files.ticketPort, 0);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::serverFileTicket) + u16(4321) + token));
    EXPECT_EQ(files.ticketPort, 4321);
    EXPECT_EQ(files.ticket, token);
}

TEST_F(ServerFilePackets, PiecesOfQueuedFiles) {
    std::string const bytes = "0123456789";
    queue({{1, "Add-ons/P/a.png", 3, 10, crcOf(bytes)},
           {2, "Add-ons/P/b.png", 3, 10, crcOf(bytes)},
           {3, "Add-ons/P/c.png", 3, 10, crcOf("something else")}});
    qvl::test::LogCapture log;
    // A head alone is a piece of no bytes, and fits at the end of what arrived.
    EXPECT_TRUE(apply(piece(0, 1, 10, 0, "")));
    EXPECT_TRUE(apply(piece(0, 1, 10, 0, "01234")));
    EXPECT_TRUE(apply(piece(0, 1, 10, 5, "")));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(files.doneBytes, 5u);

    // The same offset again gives the file up; later pieces of it are ignored.
    EXPECT_TRUE(apply(piece(0, 1, 10, 0, "01234")));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Bad part of Add-ons/P/a.png from the server, giving up on it"});
    EXPECT_EQ(files.totalBytes, 20u);
    EXPECT_TRUE(apply(piece(0, 1, 10, 5, "56789")));
    EXPECT_EQ(log.errors().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads/Add-ons/P/a.png"));

    // A whole file with the offered checksum is written and redirected.
    EXPECT_TRUE(apply(piece(0, 2, 10, 0, bytes)));
    EXPECT_EQ(qvl::test::readFile(folder / "Downloads/Add-ons/P/b.png"), bytes);
    EXPECT_EQ(contentPath("Add-ons/P/b.png"), "Downloads/Add-ons/P/b.png");

    // One of another checksum is not kept; being the last, the download ends.
    log.clear();
    EXPECT_TRUE(apply(piece(0, 3, 10, 0, bytes)));
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Server's Add-ons/P/c.png didn't match the checksum it listed, not keeping it"});
    EXPECT_FALSE(std::filesystem::exists(folder / "Downloads/Add-ons/P/c.png"));
    ASSERT_EQ(log.texts('i').size(), 1u);
    EXPECT_EQ(log.texts('i')[0].rfind("Downloaded 1 of 3 files (25 Bytes) in ", 0), 0u) << log.dump();

    // Bit 0 asks for more even for a file nobody queued; a packet short of its head does nothing.
    EXPECT_TRUE(apply(piece(1, 77, 10, 0, "x")));
    EXPECT_TRUE(files.takeWantsMore());
    EXPECT_TRUE(apply(piece(1, 77, 10, 0, "").substr(0, 11)));
    EXPECT_FALSE(files.takeWantsMore());
}

TEST_F(ServerFilePackets, LastPieceEndsTheDownload) {
    std::string const bytes(1101, 'q');
    queue({{6, "Add-ons/P/d.ogg", 1, 1101, crcOf(bytes)}});
    qvl::test::LogCapture log;
    EXPECT_TRUE(apply(piece(0, 6, 1101, 0, bytes.substr(0, 1100))));
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    EXPECT_TRUE(apply(piece(0, 6, 1101, 1100, bytes.substr(1100))));
    EXPECT_EQ(qvl::test::readFile(folder / "Downloads/Add-ons/P/d.ogg"), bytes);
    ASSERT_EQ(log.texts('i').size(), 1u) << log.dump();
    EXPECT_EQ(log.texts('i')[0].rfind("Downloaded 1 of 1 files (1 Kb) in ", 0), 0u) << log.dump();
    EXPECT_EQ(log.texts('i')[0].find(" seconds"), log.texts('i')[0].size() - 8);
}

} // namespace
} // namespace qvl::client
