// The print catalogue: which files count, their names, order and icons, and packet 40.
#include "bricks/PrintTypes.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "bricks/CatalogueLog.h"
#include "content/AddOns.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"

#include "support/Messages.h"
#include "support/TestSupport.h"
#include <enet/enet.h>

namespace qvl::bricks {
namespace {

namespace fs = std::filesystem;

// The single byte "x" is no real picture or video, so the expectations below hold only while load
// goes by folder, name and extension and does not decode the files.
void touch(fs::path const& path) { test::writeFile(path, "x"); }

// Both roots are relative, so a test has to switch to its temporary directory before calling this.
// The add-on state is reset before the load so that no earlier test's list applies, and again
// afterwards so that this directory's list does not reach the next test. The log has to exist
// before the call to catch the messages.
std::vector<std::string> loadPrints(PrintTypes& prints, test::CatalogueLog& log) {
    content::resetAddOnsForTesting();
    prints.load("Assets/brick/prints", "Add-ons");
    content::resetAddOnsForTesting();
    return log.infos;
}

TEST(PrintTypes, NamesPacksAndOrder) {
    test::TempDir dir;
    // Declared after dir and therefore destroyed before it, so the working directory can change
    // back before the folder goes.
    test::ScopedCurrentPath here(dir.path());
    // The prefix Print_ and the suffix _Default both drop out of the pack name, giving
    // 1x1_Letters/Q. The picture under icons adds no print of its own; it becomes the icon of the
    // print with the same file name.
    touch("Assets/brick/prints/Print_1x1_Letters_Default/prints/Q.png");
    touch("Assets/brick/prints/Print_1x1_Letters_Default/icons/Q.png");
    // After the prefix only _Default is left, and it stays as the pack name instead of being cut
    // to nothing. The bare Print_ below does give an empty pack, hence the name /b.
    touch("Assets/brick/prints/Print__Default/prints/a.png");
    touch("Assets/brick/prints/Print_/prints/b.png");
    touch("Assets/brick/prints/loose.png"); // its holder is "prints": the pack is the folder above, brick
    touch("Assets/brick/prints/Print_Caps/PRINTS/Upper.PNG"); // any case of folder and extension
    touch("Assets/brick/prints/Print_Caps/prints/skip.jpg");
    touch("Assets/brick/prints/Print_Caps/prints/clip.webm");
    touch("Assets/brick/prints/Print_Caps/prints/Same.png");
    touch("Add-ons/Print_Caps/prints/same.png"); // a duplicate by lower-cased name: the first scan wins
    touch("Add-ons/Print_Extra_Default/prints/arrow.png");
    touch("Add-ons/Print_Off/prints/off.png");
    // Unlike the loose picture under Assets, this one yields no print: no name in the expected
    // list comes from it.
    touch("Add-ons/loose.png");
    touch("Add-ons/Print_Off/server.cs"); // a script makes it an add-on the list can switch off
    test::writeFile("Add-ons/list.txt", "Print_Off false\n");
    // load is given only the two roots, yet it also finds the same paths below Downloads.
    touch("Downloads/Assets/brick/prints/Print_Got/prints/z.png");
    touch("Downloads/Add-ons/Print_Got2/prints/y.webm");

    PrintTypes prints;
    test::CatalogueLog log;
    auto infos = loadPrints(prints, log);
    EXPECT_TRUE(log.errors.empty());
    ASSERT_FALSE(infos.empty());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // end of the message open. The ten are what remains after the icon, the jpg, the duplicate,
    // the switched-off pack and the loose add-on picture; the videos are clip.webm and y.webm.
    EXPECT_EQ(
        infos.back().rfind("Loaded 10 print names (2 of them videos) from Assets/brick/prints and Add-ons in ", 0), 0u)
        << infos.back();

    // Sorted by lower-cased name, byte-wise.
    std::vector<std::string> const names = {"/b",        "1x1_Letters/Q", "_Default/a",  "brick/loose", "Caps/clip",
                                            "Caps/Same", "Caps/Upper",    "Extra/arrow", "Got/z",       "Got2/y"};
    // Lower-casing matters for the order: '_' sorts before 'b' and 'c' but after 'C', so raw names
    // would put Caps ahead of _Default. Got comes before Got2 because '/' is less than '2'.
    EXPECT_EQ(prints.getNames(), names);
    int same = prints.find("CAPS/SAME");
    ASSERT_GE(same, 0);
    EXPECT_EQ(prints.prints[same].imagePath, "Assets/brick/prints/Print_Caps/prints/Same.png");
    int q = prints.find("1x1_letters/q");
    ASSERT_GE(q, 0);
    EXPECT_EQ(prints.prints[q].iconPath, "Assets/brick/prints/Print_1x1_Letters_Default/icons/Q.png");
    EXPECT_EQ(prints.prints[q].layer, -1);
    EXPECT_TRUE(prints.prints[prints.find("Got2/y")].isVideo);
    EXPECT_EQ(prints.prints[prints.find("Got2/y")].imagePath, "Downloads/Add-ons/Print_Got2/prints/y.webm");
    EXPECT_EQ(prints.find("Off/off"), -1);
    EXPECT_EQ(prints.find("nothing"), -1);
}

TEST(PrintTypes, NoPrintsFolder) {
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    PrintTypes prints;
    test::CatalogueLog log;
    auto infos = loadPrints(prints, log);
    ASSERT_FALSE(infos.empty());
    // A missing folder is reported as information, not as an error, and leaves a catalogue that
    // makes no packet at all, not one with a count of zero.
    EXPECT_EQ(infos.back(), "No prints folder at Assets/brick/prints");
    EXPECT_TRUE(prints.prints.empty());
    EXPECT_TRUE(prints.makeTypePackets().empty());
}

TEST(PrintTypes, PacketGoldenBytes) {
    PrintTypes prints;
    prints.prints = {{"A/x", "", "", false, -1}, {"Bb/yy", "", "", false, -1}};
    std::vector<std::string> packets = prints.makeTypePackets();
    ASSERT_EQ(packets.size(), 1u);
    // The payload is a two-byte count, low byte first, then for each print a two-byte number
    // starting at 1, a length byte and the name. The explicit size, 16, is needed because the
    // string would otherwise end at the first zero byte. The literals are split so that the 'A'
    // after \x03 is not read as another hex digit.
    std::string const golden = qvl::test::message(ServerPacketId::brickPrintTypes, std::string("\x02\x00"
                                                                                               "\x01\x00\x03"
                                                                                               "A/x"
                                                                                               "\x02\x00\x05"
                                                                                               "Bb/yy",
                                                                                               2 + 3 + 3 + 3 + 5));
    EXPECT_EQ(packets[0], golden);

    ByteReader reader(packets[0]);
    std::vector<PrintTypeEntry> entries;
    ASSERT_TRUE(PrintTypes::readTypePacket(reader, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].number, 2);
    EXPECT_EQ(entries[1].name, "Bb/yy");
    EXPECT_TRUE(reader.atEnd());

    // Cut short anywhere, or with a count the bytes cannot
    // hold: refused, nothing read past the end.
    for (size_t length = 0; length < golden.size(); length++) {
        ByteReader cut(golden.data(), length);
        std::vector<PrintTypeEntry> partial;
        EXPECT_FALSE(PrintTypes::readTypePacket(cut, partial)) << length;
    }
    std::string lying = golden;
    // Byte 0 is the packet id, so this is the low byte of the count, which becomes 127. That many
    // entries need at least 381 bytes, and only 13 follow the count.
    lying[1] = '\x7F';
    ByteReader lyingReader(lying);
    std::vector<PrintTypeEntry> none;
    EXPECT_FALSE(PrintTypes::readTypePacket(lyingReader, none));
    EXPECT_TRUE(none.empty());
}

// A client that keeps what would have gone out.
class KeptPackets : public network::JoinedClient {
public:
    void send(_ENetPacket* packet, network::PacketChannel channel) const override {
        sent.push_back({std::string(reinterpret_cast<char const*>(packet->data), packet->dataLength),
                        (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0, channel});
    }
    struct Sent {
        std::string bytes;
        bool reliable;
        network::PacketChannel channel;
    };
    // Mutable because send is const and still has to record the packet.
    mutable std::vector<Sent> sent;
};

TEST(PrintTypes, SendTypes) {
    PrintTypes prints;
    KeptPackets client;
    prints.sendTypes(&client);
    EXPECT_TRUE(client.sent.empty());
    prints.prints = {{"A/x", "", "", false, -1}};
    prints.sendTypes(&client);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].bytes,
              qvl::test::message(ServerPacketId::brickPrintTypes, std::string("\x01\x00\x01\x00\x03"
                                                                              "A/x",
                                                                              8)));
    EXPECT_TRUE(client.sent[0].reliable);
    EXPECT_EQ(client.sent[0].channel, network::PacketChannel::handshake);
}

TEST(PrintTypes, PacketsSplitAt1380Bytes) {
    PrintTypes prints;
    for (int i = 0; i < 1000; i++) {
        char name[32];
        // "pack/print" is 10 bytes and the padded number another 10, so an entry takes 2 + 1 + 20
        // = 23 bytes. After the id and the count, 59 entries reach 1360 bytes and a 60th would
        // make 1383, over the limit. 1000 prints thus fill 16 packets and leave 56 for the 17th.
        std::snprintf(name, sizeof(name), "pack/print%010d", i); // 20 bytes
        prints.prints.push_back({name, "", "", false, -1});
    }
    std::vector<std::string> packets = prints.makeTypePackets();
    ASSERT_EQ(packets.size(), 17u);
    size_t total = 0;
    // Declared outside the loop because numbering runs on from packet to packet: the second one
    // starts at 60.
    uint16_t expectedNumber = 1;
    for (std::string const& packet : packets) {
        EXPECT_LE(packet.size(), PrintTypes::maxPacketBytes);
        ByteReader reader(packet);
        std::vector<PrintTypeEntry> entries;
        ASSERT_TRUE(PrintTypes::readTypePacket(reader, entries));
        EXPECT_TRUE(reader.atEnd());
        for (PrintTypeEntry const& entry : entries)
            EXPECT_EQ(entry.number, expectedNumber++);
        total += entries.size();
    }
    EXPECT_EQ(total, 1000u);
    // A packet full of 20-byte names: 59 entries, 1360 bytes.
    EXPECT_EQ(packets[0].size(), 1360u);

    // A name longer than 255 bytes goes out as its first 255.
    prints.prints.resize(1);
    // The length field is a single byte, so 255 is the longest name it can describe.
    prints.prints[0].name = std::string(300, 'n');
    packets = prints.makeTypePackets();
    ASSERT_EQ(packets.size(), 1u);
    ByteReader reader(packets[0]);
    std::vector<PrintTypeEntry> entries;
    ASSERT_TRUE(PrintTypes::readTypePacket(reader, entries));
    EXPECT_EQ(entries[0].name, std::string(255, 'n'));
}

// The print pack the game ships: letters, digits and the punctuation names the print tool
// looks up, each with an icon.
TEST(PrintTypes, ShippedPack) {
    test::TempDir dir;
    // The recursive copy creates the prints folder itself but not its missing parents.
    fs::create_directories(dir / "Assets/brick");
    fs::copy(test::sourceDir() / "game" / "Assets" / "brick" / "prints", dir / "Assets/brick/prints",
             fs::copy_options::recursive);
    test::ScopedCurrentPath here(dir.path());
    PrintTypes prints;
    test::CatalogueLog log;
    auto infos = loadPrints(prints, log);
    EXPECT_TRUE(log.errors.empty());
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(
        infos.back().rfind("Loaded 53 print names (0 of them videos) from Assets/brick/prints and Add-ons in ", 0), 0u)
        << infos.back();
    // 26 letters, 10 digits and 17 punctuation names make 53, the count logged above, so finding
    // each of them also shows that the pack holds nothing else.
    std::vector<std::string> wanted;
    for (char c = 'a'; c <= 'z'; c++)
        wanted.push_back(std::string(1, c));
    for (char c = '0'; c <= '9'; c++)
        wanted.push_back(std::string(1, c));
    for (char const* name :
         {"-and", "-apostrophe", "-asterisk", "-at", "-bang", "-caret", "-dollar", "-equals", "-greater_than",
          "-less_than", "-minus", "-percent", "-period", "-plus", "-pound", "-qmark", "-space"})
        wanted.push_back(name);
    for (std::string const& name : wanted) {
        int index = prints.find("Letters/" + name);
        ASSERT_GE(index, 0) << name;
        // The icon path is relative, so this check depends on the working directory still being
        // the temporary one.
        EXPECT_TRUE(fs::is_regular_file(prints.prints[index].iconPath)) << name;
    }
}

} // namespace
} // namespace qvl::bricks
