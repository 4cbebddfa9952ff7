/*
 * Shows the list of servers with details of the chosen one, and collects the address, port, name
 * and password for a join. Rows, player names and pictures are handed in from outside; the window
 * raises flags for a refresh, a changed selection and a join, which its owner picks up. Choosing a
 * row copies its address into the editable fields, and a join uses those fields rather than the
 * row. Rows are known by their position in the list, so a new list or a sort has to reset or find
 * the selection again. The main menu, when found, supplies the logged-in name and the connection
 * note.
 */
#include "ui/ServerBrowser.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <imgui.h>
#include <stb_image.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "ui/MainMenu.h"
#include "ui/TextField.h"
#include "ui/UserInterface.h"

namespace qvl::ui {

namespace {

constexpr char const* linkScheme = "qvl://";
constexpr size_t longestHost = 253;
constexpr size_t longestJoinName = 64;
constexpr size_t shortestJoinAddress = 7;
ImVec4 const passwordedColor(1.0f, 0.65f, 0.25f, 1.0f);

// Holds text from outside to the same limit in bytes that render gives the input fields.
std::string cut(std::string text) {
    if (text.size() > ServerBrowser::maxFieldBytes)
        text.resize(ServerBrowser::maxFieldBytes);
    return text;
}

// Compares plain ranges, so the locale plays no part. Colons, brackets, slashes and "@" are
// refused, which leaves host names and dotted addresses but no IPv6 literals.
bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Lower-cased byte order, a name before any longer name that begins with it.
bool nameBefore(std::string const& a, std::string const& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        // Unsigned bytes put anything beyond ASCII after the letters. Only A to Z are folded, so
        // names that differ just in case count as equal and the stable sort leaves them in their
        // order.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Room for the header text, plus a font size and inner spacing beside it for the sort arrow, and
// the cell padding on both sides.
float fixedColumnWidth(char const* header) {
    ImGuiStyle const& style = ImGui::GetStyle();
    return ImGui::CalcTextSize(header).x + ImGui::GetFontSize() + style.CellPadding.x * 2 + style.ItemInnerSpacing.x;
}

// GL calls need a current context. Where there is none, textures are neither made nor deleted,
// while the rest of the list goes on working.
bool haveGl() { return SDL_GL_GetCurrentContext() != nullptr; }

} // namespace

ServerBrowser::~ServerBrowser() {
    if (thumbnailTexture && haveGl())
        glDeleteTextures(1, &thumbnailTexture);
}

void ServerBrowser::init() {
    if (!owner)
        return;
    // The pointer is null when there is no window of that name or it is of another type; the uses
    // below check for that and fall back to the typed name.
    mainMenu = std::dynamic_pointer_cast<MainMenu>(owner->getWindowByName("Main Menu"));
}

void ServerBrowser::passDefaultSettings(std::string defaultAddress, int defaultPort, std::string defaultName) {
    address = cut(std::move(defaultAddress));
    // The port is taken as it is; canJoin checks its range before a join.
    port = defaultPort;
    name = cut(std::move(defaultName));
}

void ServerBrowser::setServerList(std::vector<ServerListEntry> rows, std::string const& status) {
    // The list comes from the master server, which may send any number of listings.
    if (rows.size() > mostServers) {
        info("The master server listed " + std::to_string(rows.size()) + " servers, only the first " +
             std::to_string(mostServers) + " are kept");
        rows.resize(mostServers);
    }
    servers = std::move(rows);
    statusText = status;
    // Positions in the old list mean nothing in the new one, so the selection and its texture go.
    // No selection change is raised for this.
    selectedRow = -1;
    clearThumbnail();
}

// An id that is no longer listed changes nothing, so an answer arriving after the list was
// replaced does no harm; rows sharing an id all get the names.
void ServerBrowser::setServerPlayers(int id, std::vector<std::string> const& names) {
    for (ServerListEntry& row : servers)
        if (row.id == id)
            row.playerNames = names;
}

void ServerBrowser::setServerThumbnail(int id, std::string const& bytes) {
    for (size_t i = 0; i < servers.size(); i++) {
        if (servers[i].id != id)
            continue;
        servers[i].thumbnail = bytes;
        // The selected row's picture is new, so the remembered row is made to differ from the
        // selection and updateThumbnail loads it on the next draw.
        if (static_cast<int>(i) == selectedRow)
            thumbnailRow = -1;
    }
}

void ServerBrowser::clearThumbnail() {
    // The number is set to 0 even when there is no context to delete the texture in, so the
    // details panel falls back to its placeholder.
    if (thumbnailTexture && haveGl())
        glDeleteTextures(1, &thumbnailTexture);
    thumbnailTexture = 0;
    thumbnailRow = -1;
}

// Gives a change only while the selected row still exists and has an id other than 0. On a row
// with id 0 it returns false, but `id` has been overwritten with 0.
bool ServerBrowser::takeSelectionChange(int& id) {
    if (!take(selectionChanged))
        return false;
    if (selectedRow < 0 || selectedRow >= static_cast<int>(servers.size()))
        return false;
    id = servers[selectedRow].id;
    return id != 0;
}

void ServerBrowser::getServerData(std::string& joinAddress, int& joinPort, std::string& joinAs,
                                  std::string& joinPassword) {
    // Reading the data uses up the request, so one press of "Join" leads to one join.
    joinRequested = false;
    joinAddress = address;
    joinPort = port;
    joinAs = joinName();
    joinPassword = password;
}

// The account name wins over the typed one. canJoin and joinFromLink measure this same result, so
// the length they check is that of the name sent.
std::string ServerBrowser::joinName() const {
    if (mainMenu && !mainMenu->welcomeName.empty())
        return mainMenu->welcomeName;
    return name;
}

void ServerBrowser::joinFromLink(std::string const& host, int linkPort) {
    address = cut(host);
    port = linkPort;
    // A password typed for another server must not go along to the linked one, and no row stays
    // selected that might differ from the address.
    password.clear();
    selectedRow = -1;
    open();
    // Without a usable name the window just opens with the address filled in, so the player can
    // type one and join by hand.
    size_t length = joinName().size();
    if (length >= 1 && length <= longestJoinName)
        joinRequested = true;
}

bool ServerBrowser::canJoin() const {
    size_t nameLength = joinName().size();
    // The cast turns a negative port into a very large number, so one comparison refuses both
    // ends: -1 becomes 4294967295. The address is checked for length only.
    return static_cast<unsigned>(port) <= 65535u && nameLength >= 1 && nameLength <= longestJoinName &&
           address.size() >= shortestJoinAddress;
}

bool ServerBrowser::parseServerLink(std::string const& link, std::string& host, int& port) {
    if (link.size() < 6 || lowercase(link.substr(0, 6)) != linkScheme)
        return false;
    std::string rest = link.substr(6);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty())
        return false;
    size_t colon = rest.find(':');
    // Without a colon the position is npos and substr takes the whole rest as the host.
    std::string hostPart = rest.substr(0, colon);
    if (hostPart.empty() || hostPart.size() > longestHost)
        return false;
    for (char c : hostPart)
        if (!isHostCharacter(c))
            return false;
    int linkPort = defaultPort;
    if (colon != std::string::npos) {
        std::string portText = rest.substr(colon + 1);
        // Five digits at most keep the sum below within an int (99999 at worst); the range check
        // then refuses what is over 65535. A second colon fails the digit test.
        if (portText.empty() || portText.size() > 5)
            return false;
        linkPort = 0;
        for (char c : portText) {
            if (c < '0' || c > '9')
                return false;
            linkPort = linkPort * 10 + (c - '0');
        }
        if (linkPort < 1 || linkPort > 65535)
            return false;
    }
    host = hostPart;
    port = linkPort;
    return true;
}

std::string ServerBrowser::uptimeText(long seconds) {
    if (seconds < 60)
        return "";
    // Hours and minutes are what is left over from the next larger unit. 5400 seconds give "1h
    // 30m"; 90061 seconds give "1d 1h", the minute being dropped once days are shown. Anything
    // under a minute, negative values included, gives an empty text, which the details panel
    // leaves out.
    long days = seconds / 86400, hours = (seconds / 3600) % 24, minutes = (seconds / 60) % 60;
    if (seconds < 3600)
        return std::to_string(minutes) + "m";
    if (seconds < 86400)
        return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
    return std::to_string(days) + "d " + std::to_string(hours) + "h";
}

void ServerBrowser::sortServers(ImGuiTableSortSpecs* specs) {
    if (!specs || specs->SpecsCount < 1)
        return;
    // Sorting moves the rows, so the selected server's name is noted first and looked up again
    // afterwards.
    std::string chosen =
        selectedRow >= 0 && selectedRow < static_cast<int>(servers.size()) ? servers[selectedRow].name : std::string();
    ImGuiTableColumnSortSpecs const& spec = specs->Specs[0];
    bool descending = spec.SortDirection == ImGuiSortDirection_Descending;
    ImGuiID column = spec.ColumnUserID;
    std::stable_sort(servers.begin(), servers.end(), [&](ServerListEntry const& a, ServerListEntry const& b) {
        // Descending order swaps the two rows instead of negating the result: a negated "less
        // than" would call equal rows smaller than each other, which std::stable_sort doesn't
        // allow. Equal rows keep their order in both directions.
        ServerListEntry const& first = descending ? b : a;
        ServerListEntry const& second = descending ? a : b;
        // The numbers are the user ids given to the columns in renderServerList; anything but 1
        // and 2 sorts by name. A change there must be made here too.
        if (column == 1)
            return first.players < second.players;
        if (column == 2)
            return !first.dedicated && second.dedicated;
        return nameBefore(first.name, second.name);
    });
    if (!chosen.empty()) {
        selectedRow = -1;
        for (size_t i = 0; i < servers.size(); i++) {
            if (servers[i].name == chosen) {
                selectedRow = static_cast<int>(i);
                break;
            }
        }
    }
}

void ServerBrowser::updateThumbnail() {
    if (selectedRow == thumbnailRow)
        return;
    clearThumbnail();
    // Remembered before the picture is read, so a missing or broken one is tried once and not
    // again, with a log line, on every frame. It must follow clearThumbnail, which resets it.
    thumbnailRow = selectedRow;
    if (selectedRow < 0 || selectedRow >= static_cast<int>(servers.size()))
        return;
    ServerListEntry const& row = servers[selectedRow];
    if (row.thumbnail.empty())
        return;
    // The bytes come from an address in the master server's listing: the header's size is
    // checked before anything is decoded.
    auto const* bytes = reinterpret_cast<stbi_uc const*>(row.thumbnail.data());
    // stb_image takes the length as an int, so a larger size is cut down before the conversion.
    int length = static_cast<int>(std::min<size_t>(row.thumbnail.size(), INT32_MAX));
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) && width > 0 && height > 0 &&
        width <= largestPictureSide && height <= largestPictureSide) {
        int decodedWidth = 0, decodedHeight = 0;
        // Asking for 3 channels gives RGB whatever the file holds, as the upload below expects.
        // The decoded size must agree with the header's, since the upload reads width * height * 3
        // bytes from this buffer.
        pixels = stbi_load_from_memory(bytes, length, &decodedWidth, &decodedHeight, &channels, 3);
        if (pixels && (decodedWidth != width || decodedHeight != height)) {
            stbi_image_free(pixels);
            pixels = nullptr;
        }
    }
    if (!pixels) {
        error("Couldn't read the picture " + escapeForLog(row.name) + " sent for the server list");
        return;
    }
    if (haveGl()) {
        glGenTextures(1, &thumbnailTexture);
        glBindTexture(GL_TEXTURE_2D, thumbnailTexture);
        // Rows of three-byte pixels are packed without gaps: a width of 5 makes 15 bytes, which
        // GL's default alignment of 4 would read as 16, skewing the picture. The default is put
        // back afterwards for other uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    stbi_image_free(pixels);
}

// `row` must be a valid position. Picking the selected row again raises no change but does put
// back its address and port if the player had edited them.
void ServerBrowser::selectRow(int row) {
    if (row != selectedRow)
        selectionChanged = true;
    selectedRow = row;
    address = cut(servers[row].address);
    port = servers[row].port;
}

void ServerBrowser::renderServerList() {
    ImGui::TextUnformatted("Servers");
    ImGui::SameLine();
    if (ImGui::Button("Refresh"))
        refreshRequested = true;
    ImGui::SameLine();
    ImGui::Checkbox("Hide passworded", &hidePassworded);

    ImGuiTableFlags flags = ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter |
                            ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    bool drewRow = false;
    if (ImGui::BeginTable("ServerList", 3, flags, ImVec2(0, ImGui::GetFontSize() * 9))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Server", ImGuiTableColumnFlags_WidthStretch, 0, 0);
        ImGui::TableSetupColumn("Players",
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort |
                                    ImGuiTableColumnFlags_PreferSortDescending,
                                fixedColumnWidth("Players"), 1);
        ImGui::TableSetupColumn("Dedi", ImGuiTableColumnFlags_WidthFixed, fixedColumnWidth("Dedi"), 2);
        ImGui::TableHeadersRow();
        if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
            if (specs->SpecsDirty) {
                sortServers(specs);
                specs->SpecsDirty = false;
            }
        }
        // Maps the lines shown to positions in `servers`. The clipper counts lines, while the ids
        // and the selection use the positions, so hiding passworded servers doesn't shift the
        // selection.
        shownRows.clear();
        for (size_t i = 0; i < servers.size(); i++)
            if (!servers[i].passworded || !hidePassworded)
                shownRows.push_back(static_cast<int>(i));
        drewRow = !shownRows.empty();
        // Only the rows in view are laid out: every row has the one height of a line of text.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shownRows.size()));
        while (clipper.Step()) {
            for (int shown = clipper.DisplayStart; shown < clipper.DisplayEnd; shown++) {
                size_t const i = static_cast<size_t>(shownRows[static_cast<size_t>(shown)]);
                ServerListEntry const& row = servers[i];
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                if (row.passworded)
                    ImGui::PushStyleColor(ImGuiCol_Text, passwordedColor);
                ImGui::PushID(static_cast<int>(i));
                bool selected = static_cast<int>(i) == selectedRow;
                // The name comes from the master server: drawn as plain text beside an id-only
                // selectable, so that "##" in it is shown rather than read as the start of an id.
                if (ImGui::Selectable("##row", selected,
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
                    selectRow(static_cast<int>(i));
                    // The click has already filled in the address, so a double-click can join
                    // straight away. A passworded row is only selected, as its password has yet to
                    // be typed.
                    if (!row.passworded && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                        joinRequested = true;
                }
                // The name is passed as an argument and never as the format, so a "%" in it is
                // shown as it is.
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s\n%s:%d", row.name.c_str(), row.address.c_str(), row.port);
                ImGui::SameLine(0, 0);
                ImGui::TextUnformatted(row.name.c_str());
                ImGui::PopID();
                ImGui::TableNextColumn();
                if (row.maxPlayers <= 0)
                    ImGui::Text("%d", row.players);
                else
                    ImGui::Text("%d/%d", row.players, row.maxPlayers);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(row.dedicated ? "Y" : "N");
                if (row.passworded)
                    ImGui::PopStyleColor();
            }
        }
        ImGui::EndTable();
    }
    if (!drewRow) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        if (!servers.empty())
            ImGui::TextWrapped("Every server on the list has a password.");
        else if (!statusText.empty())
            ImGui::TextWrapped("%s", statusText.c_str());
        ImGui::PopStyleColor();
    }
}

void ServerBrowser::renderServerDetails() {
    updateThumbnail();
    float side = ImGui::GetFontSize() * 6;
    // The player list shows up to five names before it scrolls; the panel grows to hold it beside
    // the picture, under the three lines about the server and the "Playing" line.
    float const line = ImGui::GetTextLineHeightWithSpacing();
    bool const chosen = selectedRow >= 0 && selectedRow < static_cast<int>(servers.size());
    size_t const names = chosen ? servers[static_cast<size_t>(selectedRow)].playerNames.size() : 0;
    float const listHeight =
        static_cast<float>(std::min<size_t>(names, 5)) * line + 2 * ImGui::GetStyle().WindowPadding.y;
    // With no names the panel is as high as the picture. With eight, the list is five lines and
    // two paddings high, and the panel takes four more lines for the text above it if that exceeds
    // the picture.
    ImGui::BeginChild("Details", ImVec2(0, names == 0 ? side : std::max(side, 4 * line + listHeight)));
    if (!chosen) {
        if (!servers.empty()) {
            ImGui::TextDisabled("Pick a server to see what's on it.");
            if (std::any_of(servers.begin(), servers.end(), [](ServerListEntry const& row) { return row.passworded; }))
                ImGui::TextDisabled("Servers in orange need a password.");
        }
        ImGui::EndChild();
        return;
    }
    ServerListEntry const& row = servers[selectedRow];
    if (thumbnailTexture) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(thumbnailTexture)), ImVec2(side, side));
    } else {
        // Drawing the box doesn't move the cursor, but the centred label does. Going back to the
        // corner and reserving the square puts the text beside it exactly where it would stand
        // next to a picture.
        ImVec2 corner = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(corner, ImVec2(corner.x + side, corner.y + side),
                                                  ImGui::GetColorU32(ImGuiCol_FrameBg));
        ImVec2 size = ImGui::CalcTextSize("No picture");
        ImGui::SetCursorScreenPos(ImVec2(corner.x + (side - size.x) / 2, corner.y + (side - size.y) / 2));
        ImGui::TextDisabled("No picture");
        ImGui::SetCursorScreenPos(corner);
        ImGui::Dummy(ImVec2(side, side));
    }
    ImGui::SameLine();
    ImGui::BeginGroup();
    if (row.passworded)
        ImGui::TextColored(passwordedColor, "%s (needs a password)", row.name.c_str());
    else
        ImGui::TextUnformatted(row.name.c_str());
    ImGui::TextDisabled("%s:%d, %s", row.address.c_str(), row.port, row.dedicated ? "dedicated" : "hosted from a game");
    std::string uptime = uptimeText(row.uptimeSeconds);
    if (!uptime.empty())
        ImGui::TextDisabled("Up for %s", uptime.c_str());
    if (row.playerNames.empty()) {
        ImGui::TextDisabled("Nobody playing");
    } else {
        ImGui::Text("Playing (%d):", static_cast<int>(row.playerNames.size()));
        ImGui::BeginChild("Players", ImVec2(0, listHeight), true);
        for (std::string const& player : row.playerNames)
            ImGui::TextUnformatted(player.c_str());
        ImGui::EndChild();
    }
    ImGui::EndGroup();
    ImGui::EndChild();
}

void ServerBrowser::render() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.55f, 0), ImGuiCond_FirstUseEver);
    // As high as its content, whatever height was saved or dragged: the note about the join
    // comes and goes below the buttons, where a fixed height would hide it under the bottom edge.
    // Only on a screen too short for it does the window scroll.
    if (contentHeight > 0) {
        // Equal lower and upper limits fix the height while the width stays free. The height was
        // measured at the end of an earlier frame, so the first frame goes without it.
        float const height = std::min(contentHeight, viewport->WorkSize.y);
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, height), ImVec2(FLT_MAX, height));
    }
    if (!ImGui::Begin(getName().c_str(), &isOpen)) {
        ImGui::End();
        return;
    }
    renderServerList();
    renderServerDetails();

    bool enter = inputTextField("IP", address, maxFieldBytes, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::InputInt("Port", &port, 1, 100);
    bool loggedIn = mainMenu && !mainMenu->welcomeName.empty();
    if (loggedIn)
        ImGui::Text("Playing as %s", mainMenu->welcomeName.c_str());
    else
        enter |= inputTextField("Username", name, maxFieldBytes, ImGuiInputTextFlags_EnterReturnsTrue);
    // "|=" calls the field function every time; with "||" the field would vanish in the frame
    // where Enter was pressed in an earlier one.
    enter |= inputTextField("Password", password, maxFieldBytes,
                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_Password);
    if (selectedRow >= 0 && selectedRow < static_cast<int>(servers.size()) && servers[selectedRow].passworded &&
        password.empty()) {
        ImGui::SameLine();
        ImGui::TextUnformatted("(needed)");
    }
    if (enter)
        joinRequested = true;

    ImGuiStyle const& style = ImGui::GetStyle();
    // Two buttons and the spacing between them fill the width of a field: for 300 with a spacing
    // of 8 each gets 146. On a narrow window the label's width is the minimum.
    float buttonWidth = std::max(ImGui::CalcTextSize("Join Server").x + style.FramePadding.x * 2,
                                 (ImGui::CalcItemWidth() - style.ItemSpacing.x) / 2);
    bool joinable = canJoin();
    ImGui::BeginDisabled(!joinable);
    if (ImGui::Button("Join", ImVec2(buttonWidth, 0)))
        joinRequested = true;
    ImGui::EndDisabled();
    // A disabled "Join" also holds back Enter and double-clicks.
    if (!joinable)
        joinRequested = false;
    ImGui::SameLine();
    if (ImGui::Button("Back", ImVec2(buttonWidth, 0)))
        close();

    if (mainMenu) {
        std::string const& note = mainMenu->getConnectionNote();
        // An empty note still takes up a line, so the window doesn't change height when a one-line
        // note appears.
        if (note.empty())
            ImGui::NewLine();
        else
            ImGui::TextWrapped("%s", note.c_str());
        float progress = mainMenu->getLoadProgress();
        if (progress >= 0)
            ImGui::ProgressBar(progress, ImVec2(-1, 0));
    }
    // The cursor stands one item spacing below the last line; the window pads its foot.
    contentHeight = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
    ImGui::End();
}

} // namespace qvl::ui
