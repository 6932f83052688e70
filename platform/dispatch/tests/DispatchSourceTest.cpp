// Signal sources: an arrival runs the handler on the global queue; after cancel the
// signal is ignored and runs nothing.

#include <dispatch/DispatchSource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>

namespace dispatch {
namespace {

TEST(DispatchSignalSource, ArrivalsRunTheHandlerUntilCancelledThenTheSignalIsIgnored) {
    auto arrived = std::make_shared<std::promise<void>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    DispatchSignalSource source(SIGUSR1, [arrived, calls] {
        if (calls->fetch_add(1) == 0) arrived->set_value();
    });
    source.resume();
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(arrived->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    source.cancel();
    ASSERT_EQ(::raise(SIGUSR1), 0);  // ignored: the test process lives on
    struct sigaction now {};
    ::sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace dispatch
