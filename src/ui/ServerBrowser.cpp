#include "ui/ServerBrowser.h"

#include <imgui.h>

#include "core/StringFunctions.h"
#include "ui/MainMenu.h"
#include "ui/UserInterface.h"

namespace qvl::ui {

namespace {

constexpr char const* linkScheme = "qvl://";
constexpr size_t longestHost = 253;
constexpr size_t longestJoinName = 64;

std::string cut(std::string text) {
    if (text.size() > ServerBrowser::maxFieldBytes)
        text.resize(ServerBrowser::maxFieldBytes);
    return text;
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

void ServerBrowser::init() {
    if (!owner)
        return;
    for (auto const& window : owner->windows)
        if (window && window->getName() == "Main Menu")
            if (auto menu = std::dynamic_pointer_cast<MainMenu>(window))
                mainMenu = menu;
}

void ServerBrowser::render() {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // `name` is the player name field here; the window's own name is the base's.
    ImGui::Begin(getName().c_str(), nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("Server: %s:%d", address.c_str(), port);
    if (mainMenu) {
        if (!mainMenu->getConnectionNote().empty())
            ImGui::TextWrapped("%s", mainMenu->getConnectionNote().c_str());
        if (mainMenu->disconnectReason != 0)
            ImGui::Text("Disconnected (%d)", mainMenu->disconnectReason);
    }
    if (ImGui::Button("Back"))
        close();
    ImGui::End();
}

void ServerBrowser::passDefaultSettings(std::string defaultAddress, int defaultPort, std::string defaultName) {
    address = cut(std::move(defaultAddress));
    port = defaultPort;
    name = cut(std::move(defaultName));
}

void ServerBrowser::getServerData(std::string& joinAddress, int& joinPort, std::string& joinAs,
                                  std::string& joinPassword) {
    joinRequested = false;
    joinAddress = address;
    joinPort = port;
    joinAs = joinName();
    joinPassword = password;
}

std::string ServerBrowser::joinName() const {
    if (mainMenu && !mainMenu->welcomeName.empty())
        return mainMenu->welcomeName;
    return name;
}

void ServerBrowser::joinFromLink(std::string const& host, int linkPort) {
    address = cut(host);
    port = linkPort;
    password.clear();
    selectedRow = -1;
    open();
    size_t length = joinName().size();
    if (length >= 1 && length <= longestJoinName)
        joinRequested = true;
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
    std::string hostPart = rest.substr(0, colon);
    if (hostPart.empty() || hostPart.size() > longestHost)
        return false;
    for (char c : hostPart)
        if (!isHostCharacter(c))
            return false;
    int linkPort = defaultPort;
    if (colon != std::string::npos) {
        std::string portText = rest.substr(colon + 1);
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

} // namespace qvl::ui
