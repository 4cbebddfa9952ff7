/*
 * Finds print images and videos on disk, gives them numbers and passes those numbers to clients. A
 * load scans four folders into one list, then sorts it and rebuilds the name index, so indices are
 * settled only once the load ends. The packet writer and reader share one layout: a type byte, an
 * entry count, then a number and a short string for each entry.
 */
#include "bricks/PrintTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <enet/enet.h>

#include "content/AddOns.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"

namespace fs = std::filesystem;

namespace qvl::bricks {

namespace {

// The pack name of a pack folder: without a leading "print_" and, when longer than 8
// characters, without a trailing "_default" (both in any case).
std::string cutPackName(std::string pack) {
    // The prefix goes first, so the length test below sees what is left: "Print_Letters_Default"
    // becomes "Letters_Default", then "Letters".
    if (lowercase(pack.substr(0, 6)) == "print_")
        pack.erase(0, 6);
    // A pack named just "_default" has exactly 8 characters and keeps its name, which would
    // otherwise be empty.
    if (pack.size() > 8 && lowercase(pack.substr(pack.size() - 8)) == "_default")
        pack.erase(pack.size() - 8);
    return pack;
}

} // namespace

void PrintTypes::scanFolder(std::string const& folder, bool addOnScan) {
    std::error_code problem;
    if (!fs::is_directory(folder, problem))
        return;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, problem);
    if (problem)
        return;
    // An error during the walk ends this scan but keeps the prints found so far.
    for (; walk != fs::recursive_directory_iterator(); walk.increment(problem)) {
        if (problem)
            break;
        fs::path const& path = walk->path();
        std::error_code statusProblem;
        if (!walk->is_regular_file(statusProblem))
            continue;
        std::string extension = lowercase(path.extension().string());
        if (extension != ".png" && extension != ".webm")
            continue;
        fs::path holder = path.parent_path();
        // Only files directly inside a "prints" folder count, so the images in a pack's "icons"
        // folder are not taken for prints.
        if (lowercase(holder.filename().string()) != "prints")
            continue;
        if (addOnScan) {
            // The first part of the relative path names the add-on: "Print_A/prints/x.png" is kept
            // or dropped by "Print_A".
            fs::path rel = path.lexically_relative(folder);
            if (rel.empty() || !content::addOnEnabled(rel.begin()->string()))
                continue;
        }
        fs::path packFolder = holder.parent_path();
        std::string stem = path.stem().string();
        std::string name = cutPackName(packFolder.filename().string()) + "/" + stem;
        std::string key = lowercase(name);
        // The extension is not part of the key, so "x.png" and "x.webm" of one pack compete for
        // one name. Across folders, the order of the scans in load decides which file wins.
        if (printIndex.count(key))
            continue;
        printIndex[key] = prints.size();

        PrintType print;
        print.name = name;
        print.imagePath = path.generic_string();
        fs::path icon = packFolder / "icons" / (stem + ".png");
        std::error_code iconProblem;
        if (fs::is_regular_file(icon, iconProblem))
            print.iconPath = icon.generic_string();
        print.isVideo = extension == ".webm";
        prints.push_back(std::move(print));
    }
}

void PrintTypes::load(std::string const& folder, std::string const& addOnFolder) {
    LogScope scope("PrintTypes::load");
    double started = getTicksMS();
    prints.clear();
    printIndex.clear();
    content::installAddOns();

    // printIndex doubles as the set of names taken while scanning.
    scanFolder(folder, false);
    scanFolder(addOnFolder, true);
    scanFolder("Downloads/" + folder, false);
    scanFolder("Downloads/" + addOnFolder, true);

    std::error_code problem;
    if (prints.empty() && !fs::is_directory(folder, problem)) {
        info("No prints folder at " + folder);
        return;
    }

    // The order of a directory walk is not fixed; sorting makes the numbers depend on the names
    // alone. Keys are unique by now, so there are no ties for the sort to settle.
    std::sort(prints.begin(), prints.end(),
              [](PrintType const& a, PrintType const& b) { return lowercase(a.name) < lowercase(b.name); });
    // Sorting moved the prints, so the positions noted while scanning no longer match.
    printIndex.clear();
    size_t videos = 0;
    for (size_t i = 0; i < prints.size(); i++) {
        printIndex[lowercase(prints[i].name)] = i;
        videos += prints[i].isVideo ? 1 : 0;
    }

    auto elapsed = static_cast<long long>(getTicksMS() - started);
    info("Loaded " + std::to_string(prints.size()) + " print names (" + std::to_string(videos) +
         " of them videos) from " + folder + " and " + addOnFolder + " in " + std::to_string(elapsed) + "ms");
}

int PrintTypes::find(std::string const& name) const {
    auto found = printIndex.find(lowercase(name));
    // Both containers are public, so an index past the end of the list counts as not found.
    if (found == printIndex.end() || found->second >= prints.size())
        return -1;
    return static_cast<int>(found->second);
}

std::vector<std::string> PrintTypes::getNames() const {
    std::vector<std::string> names;
    names.reserve(prints.size());
    for (PrintType const& print : prints)
        names.push_back(print.name);
    return names;
}

std::vector<std::string> PrintTypes::makeTypePackets() const {
    std::vector<std::string> packets;
    // The cap keeps the highest number sent, 65534, within 16 bits.
    size_t count = std::min(prints.size(), maxPrintsSent);
    ByteWriter entries;
    uint16_t entryCount = 0;
    // The count comes before the entries but is known only once they are gathered, so the header
    // is written here and the entries are copied behind it.
    auto finish = [&]() {
        ByteWriter packet;
        packet.writeU8(packetType);
        packet.writeU16(entryCount);
        packet.writeBytes(entries.data().data(), entries.size());
        packets.push_back(packet.take());
        entries = ByteWriter();
        entryCount = 0;
    };
    for (size_t i = 0; i < count; i++) {
        std::string_view name = prints[i].name;
        if (name.size() > 255)
            name = name.substr(0, 255);
        // Counts 3 bytes of packet header and 3 of entry header. With 1370 bytes gathered, a
        // 4-byte name just fits (1380) and a 5-byte name starts a new packet. A lone entry takes
        // at most 261 bytes, so it needs no check.
        if (entryCount > 0 && 3 + entries.size() + 3 + name.size() > maxPacketBytes)
            finish();
        // Numbers run on across packets, so each packet can be read without the others.
        entries.writeU16(static_cast<uint16_t>(i + 1));
        entries.writeShortString(name);
        entryCount++;
    }
    if (entryCount > 0)
        finish();
    return packets;
}

void PrintTypes::sendTypes(network::JoinedClient const* client) const {
    if (!client)
        return;
    for (std::string const& bytes : makeTypePackets())
        client->send(network::EnetPacket::make(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE),
                     network::PacketChannel::handshake);
}

bool PrintTypes::readTypePacket(ByteReader& reader, std::vector<PrintTypeEntry>& entries) {
    if (reader.readU8() != packetType || !reader.ok())
        return false;
    uint16_t count = reader.readU16();
    // Each entry takes at least 3 bytes: a count beyond that cannot be real.
    if (!reader.ok() || !reader.canHold(count, 3))
        return false;
    for (uint16_t i = 0; i < count; i++) {
        PrintTypeEntry entry;
        entry.number = reader.readU16();
        entry.name = reader.readShortString();
        // Checked before the entry is appended, so a cut-off entry never reaches the caller.
        // Entries are added to what the vector already holds, which lets one vector collect
        // several packets.
        if (!reader.ok())
            return false;
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace qvl::bricks
