// Session-end signals become bytes on a pipe, read later on the watching thread.

#include "platform/session_end.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace {

TEST(SessionEndSignals, SignalsArriveOnThePipeInOrder)
{
    platform::CSessionEndSignals signals;
    ASSERT_TRUE(signals.Valid());
    EXPECT_TRUE(signals.TakeSignals().empty());

    ::raise(SIGTERM);
    // A signal sent to the process from another thread lands the same way.
    std::thread([] { ::kill(::getpid(), SIGHUP); }).join();
    ::raise(SIGINT);

    pollfd entry{signals.EventFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    EXPECT_EQ(signals.TakeSignals(), (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    EXPECT_TRUE(signals.TakeSignals().empty());
}

TEST(SessionEndSignals, ManySignalsNeverBlockTheSender)
{
    platform::CSessionEndSignals signals;
    // Far more than a pipe holds: the handler drops what does not fit instead of blocking.
    for (int i = 0; i < 100000; ++i)
        ::raise(SIGHUP);
    const std::vector<int> received = signals.TakeSignals();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), SIGHUP);
}

}  // namespace
