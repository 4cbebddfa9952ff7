#include "server/ConsolePrompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "core/StopSignals.h"

namespace qvl::server {
namespace {

using namespace std::chrono_literals;

// Standard input replaced by a pipe the test writes to; the stop handler installed as in the
// server, so a stop signal only raises its flag. Everything comes back afterwards.
class ConsolePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(input), 0);
        savedInput = dup(STDIN_FILENO);
        ASSERT_GE(savedInput, 0);
        ASSERT_EQ(dup2(input[0], STDIN_FILENO), STDIN_FILENO);
        ASSERT_EQ(sigaction(SIGTERM, nullptr, &savedTerm), 0);
        ASSERT_EQ(sigaction(SIGINT, nullptr, &savedInt), 0);
        ASSERT_TRUE(StopSignals::install());
        StopSignals::reset();
    }
    void TearDown() override {
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        close(input[0]);
        if (input[1] >= 0)
            close(input[1]);
        sigaction(SIGTERM, &savedTerm, nullptr);
        sigaction(SIGINT, &savedInt, nullptr);
        StopSignals::reset();
    }
    void type(std::string const& text) { ASSERT_EQ(write(input[1], text.data(), text.size()), ssize_t(text.size())); }

    // Asks on a thread of its own; when the answer has not come within the time, a line end is
    // typed so that a question stuck in its wait still ends and the test can say so.
    struct Asked {
        bool answered = false;
        bool inTime = false;
        std::string line;
    };
    Asked askWhile(std::function<void(pthread_t)> const& meanwhile) {
        std::promise<void> started;
        std::promise<std::pair<bool, std::string>> done;
        auto result = done.get_future();
        std::thread asker([&] {
            started.set_value();
            std::string line;
            bool answered = ConsolePrompt::readLine(line, "");
            done.set_value({answered, line});
        });
        started.get_future().wait();
        std::this_thread::sleep_for(100ms); // into its wait
        meanwhile(asker.native_handle());
        Asked asked;
        asked.inTime = result.wait_for(10s) == std::future_status::ready;
        if (!asked.inTime)
            type("\n");
        asker.join();
        std::tie(asked.answered, asked.line) = result.get();
        return asked;
    }

    int input[2] = {-1, -1};
    int savedInput = -1;
    struct sigaction savedTerm {};
    struct sigaction savedInt {};
};

TEST_F(ConsolePromptTest, LinesAreReadWithoutTheirEnds) {
    struct Case {
        std::string typed;
        bool closed;
        bool answered;
        std::string line;
    } const cases[] = {
        {"ann\nrest", false, true, "ann"},
        {"ann\r\n", false, true, "ann"},
        {"ann", true, true, "ann"},
        {"", true, false, ""},
        {std::string(5000, 'x') + "\n", false, true, std::string(4096, 'x')},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 20));
        TearDown();
        SetUp();
        type(c.typed);
        if (c.closed) {
            close(input[1]);
            input[1] = -1;
        }
        std::string line = "old";
        EXPECT_EQ(ConsolePrompt::readLine(line, ""), c.answered);
        EXPECT_EQ(line, c.line);
    }
}

// The stop signal reaching another thread than the one asking (as a process's signal may, with
// the master server's worker running) still breaks the question off, and the server's own
// handler still hears it.
TEST_F(ConsolePromptTest, AStopSignalOnAnotherThreadBreaksTheQuestionOff) {
    std::thread bystander;
    std::promise<void> signalled;
    Asked asked = askWhile([&](pthread_t) {
        bystander = std::thread([&] {
            pthread_kill(pthread_self(), SIGTERM);
            signalled.set_value();
        });
        signalled.get_future().wait();
    });
    bystander.join();
    EXPECT_TRUE(asked.inTime);
    EXPECT_FALSE(asked.answered);
    EXPECT_EQ(StopSignals::received(), SIGTERM);
}

TEST_F(ConsolePromptTest, AStopSignalOnTheAskingThreadBreaksTheQuestionOff) {
    Asked asked = askWhile([](pthread_t asker) { pthread_kill(asker, SIGINT); });
    EXPECT_TRUE(asked.inTime);
    EXPECT_FALSE(asked.answered);
    EXPECT_EQ(StopSignals::received(), SIGINT);
}

// Any other signal with a handler of its own (poll is never restarted) only wakes the wait: the
// question still takes the line typed after it.
TEST_F(ConsolePromptTest, AnotherSignalLeavesTheQuestionWaiting) {
    struct sigaction quiet = {};
    struct sigaction saved = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &saved), 0);
    Asked asked = askWhile([&](pthread_t asker) {
        pthread_kill(asker, SIGUSR1);
        std::this_thread::sleep_for(100ms);
        type("ann\n");
    });
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_TRUE(asked.inTime);
    EXPECT_TRUE(asked.answered);
    EXPECT_EQ(asked.line, "ann");
}

// A stop asked for before the question (say, just as the prompt was printed) is not lost: the
// question is not waited on at all.
TEST_F(ConsolePromptTest, AStopSignalBeforeTheQuestionMeansNoWait) {
    raise(SIGTERM);
    ASSERT_EQ(StopSignals::received(), SIGTERM);
    Asked asked = askWhile([](pthread_t) {});
    EXPECT_TRUE(asked.inTime);
    EXPECT_FALSE(asked.answered);
}

} // namespace
} // namespace qvl::server
