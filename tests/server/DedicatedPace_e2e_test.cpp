// The real dedicated server's pace between ticks, as a joined player reads it from the server's
// own tick statistics (packet 13): a tick starts at most every 25 ms, and the wait for the mark
// is spent asleep, leaving the processor to the machine's other work.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The processor time that every thread of the process has used so far, in milliseconds.
double processorMs(int processId) {
    std::ifstream file("/proc/" + std::to_string(processId) + "/stat");
    std::string const line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The program's name, in parentheses, may hold spaces: the fields are counted after it.
    size_t const nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    double user = -1, system = -1;
    // From the state (the third field of the line) on: user time is the 14th, system time the 15th.
    for (int number = 3; number <= 15 && fields >> field; number++) {
        if (number == 14)
            user = std::stod(field);
        if (number == 15)
            system = std::stod(field);
    }
    if (user < 0 || system < 0)
        return -1;
    return (user + system) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The mean tick length of the window that packet 13 closes, in milliseconds.
float windowMeanMs(bot::BotEvent const& statistics) { return statistics.f32(5); }

TEST(DedicatedServerPace, IdleTicksKeepTheirPeriodAsleep) {
    test::DedicatedServer server;
    expectRunning(server, server.start());
    auto watcher = joinedBot(server, "Watcher");
    ASSERT_FALSE(HasFailure());
    int const processId = server.console()->processId();

    // The first window may hold the join; the next ones are idle ticks alone.
    watcher->skipToEnd();
    ASSERT_TRUE(watcher->waitFor(wireId(ServerPacketId::serverPerformanceDetails), {}, 10s)) << watcher->dump();
    double const processorBefore = processorMs(processId);
    Clock::time_point const wallBefore = Clock::now();
    std::vector<float> means;
    for (int window = 0; window < 3; window++) {
        std::optional<bot::BotEvent> statistics =
            watcher->waitFor(wireId(ServerPacketId::serverPerformanceDetails), {}, 10s);
        ASSERT_TRUE(statistics && statistics->size() == 9) << watcher->dump();
        means.push_back(windowMeanMs(*statistics));
    }
    double const processor = processorMs(processId) - processorBefore;
    double const wall = std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();
    ASSERT_GE(processorBefore, 0);

    // No tick starts before the 25 ms mark of the one before it.
    for (float mean : means)
        EXPECT_GE(mean, 24.5f);
    // Asleep, an idle server uses about one percent of a core; a wait that spins for even the last
    // two milliseconds before each mark uses eight.
    EXPECT_LT(processor, 0.05 * wall) << processor << " ms of processor time in " << wall << " ms";
    EXPECT_FALSE(watcher->disconnectCode());
}

} // namespace
} // namespace qvl::server::e2e
