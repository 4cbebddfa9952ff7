// The real client started with the option "profile" logs the frame's report: one line per zone
// the frame has opened, then the shadow statistics. The high profile opens every zone of a scene
// with water, rain, a shadow-casting light and the sun in view; the low one no cascade, water
// image or probe zone. Runs the real executable (label e2e).
#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// The zones a scene with water, rain, a point light and the sun in view opens under the high
// profile.
std::vector<std::string> const everyZone = {"Whole frame",
                                            "Update, no drawing",
                                            "Brick chunk uploads",
                                            "Video prints",
                                            "Sun shadows",
                                            "Cascade 0 (near)",
                                            "Point light shadows",
                                            "Reflection probe",
                                            "Water reflect/refract",
                                            "Scene to screen",
                                            "Models",
                                            "Grass",
                                            "Bricks",
                                            "Sky",
                                            "Reflection probe visibility",
                                            "Water surface",
                                            "Transparent, particles, coronae",
                                            "Rain and snow",
                                            "God rays",
                                            "GUI",
                                            "Swap"};

std::string const header = "pass | GPU avg | GPU worst | CPU avg | CPU worst (ms)";

// One logged report: its zone names in order, and whether a "shadows: " line closed it.
struct Report {
    std::vector<std::string> zones;
    bool closedByShadows = false;
    bool has(std::string const& zone) const { return std::find(zones.begin(), zones.end(), zone) != zones.end(); }
};

// What was logged, after the time stamp and the scopes (each of them ends in " - ").
std::string loggedText(std::string const& line) {
    size_t at = line.rfind(" - ");
    return at == std::string::npos ? line : line.substr(at + 3);
}

// A zone line is the name, indented by its depth and padded, then four timings.
std::string zoneName(std::string const& text) {
    std::istringstream words(text);
    std::vector<std::string> parts;
    for (std::string word; words >> word;)
        parts.push_back(word);
    if (parts.size() < 5)
        return "";
    std::string name;
    for (size_t i = 0; i + 4 < parts.size(); i++)
        name += (name.empty() ? "" : " ") + parts[i];
    return name;
}

// Every report in the log, the last one possibly still open.
std::vector<Report> reportsIn(std::vector<std::string> const& log) {
    std::vector<Report> reports;
    bool open = false;
    for (std::string const& line : log) {
        std::string text = loggedText(line);
        if (text == header) {
            reports.emplace_back();
            open = true;
        } else if (open && text.rfind("shadows: ", 0) == 0) {
            reports.back().closedByShadows = true;
            open = false;
        } else if (open) {
            reports.back().zones.push_back(zoneName(text));
        }
    }
    return reports;
}

// Waits (a hang guard, not a measurement) for `count` whole reports that pass `ready`; the reports
// logged until then.
std::vector<Report> waitForReports(test::ClientProcess& client, std::function<bool(Report const&)> const& ready,
                                   int count = 1, std::chrono::seconds deadline = 120s) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    std::vector<Report> reports;
    while (std::chrono::steady_clock::now() < end) {
        reports = reportsIn(client.log().lines());
        if (std::count_if(reports.begin(), reports.end(),
                          [&](Report const& report) { return report.closedByShadows && ready(report); }) >= count)
            break;
        if (!client.running())
            break;
        std::this_thread::sleep_for(200ms);
    }
    return reports;
}

test::ClientOptions profiledGame(test::ClientProfile profile) {
    test::ClientOptions options;
    options.profile = profile;
    options.arguments = {"singleplayer", "profile"};
    options.files["serverstart.lua"] = test::readFile(QVL_TEST_DATA_DIR "/scripts/profile_serverstart.lua");
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    return options;
}

std::string listed(std::vector<std::string> const& names) {
    std::string text;
    for (std::string const& name : names)
        text += "\"" + name + "\" ";
    return text;
}

TEST(ProfileReport, TheHighProfileNamesEveryZoneThenTheShadows) {
    test::ClientProcess client(profiledGame(test::ClientProfile::high));
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("ProfileScene camera placed for ")) << client.stop().dump();
    auto complete = [](Report const& report) {
        return std::all_of(everyZone.begin(), everyZone.end(),
                           [&](std::string const& zone) { return report.has(zone); });
    };
    std::vector<Report> reports = waitForReports(client, complete);
    bool found = std::any_of(reports.begin(), reports.end(),
                             [&](Report const& report) { return report.closedByShadows && complete(report); });
    if (!found) {
        std::vector<std::string> missing;
        Report const last = reports.empty() ? Report{} : reports.back();
        for (std::string const& zone : everyZone)
            if (!last.has(zone))
                missing.push_back(zone);
        ADD_FAILURE() << reports.size() << " reports; the last " << (last.closedByShadows ? "is" : "is not")
                      << " followed by a \"shadows: \" line, lacks " << listed(missing) << "and has "
                      << listed(last.zones);
    }
    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

// The same scene in game under the low profile: the water surface is drawn, but no water images,
// no sun cascades and no probes.
TEST(ProfileReport, TheLowProfileOpensNoCascadeWaterImageOrProbeZone) {
    test::ClientProcess client(profiledGame(test::ClientProfile::low));
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("ProfileScene camera placed for ")) << client.stop().dump();
    auto inGame = [](Report const& report) { return report.has("Water surface") && report.has("Rain and snow"); };
    std::vector<Report> reports = waitForReports(client, inGame, 2);
    ASSERT_GE(std::count_if(reports.begin(), reports.end(),
                            [&](Report const& report) { return report.closedByShadows && inGame(report); }),
              2)
        << client.stop().dump();
    for (Report const& report : reports) {
        for (char const* zone : {"Cascade 0 (near)", "Cascade 1 (mid)", "Cascade 2 (far)", "Water reflect/refract",
                                 "Reflection probe", "Reflection probe visibility"})
            EXPECT_FALSE(report.has(zone)) << zone << " in " << listed(report.zones);
    }
    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl
