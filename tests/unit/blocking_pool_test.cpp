#include "core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora {
namespace {

TEST(BlockingPool, RunsOffThreadAndResumesOnTheCallersExecutor) {
    BlockingPool pool(4, std::chrono::milliseconds(50));
    EXPECT_EQ(pool.live_threads(), 0u);  // nothing starts before it is needed
    net::io_context ctx;
    std::thread::id caller, worker, resumed;
    std::optional<int> ok, failed;
    net::co_spawn(
        ctx,
        [&]() -> net::awaitable<void> {
            caller = std::this_thread::get_id();
            ok = co_await pool.run([&] {
                worker = std::this_thread::get_id();
                return 42;
            });
            resumed = std::this_thread::get_id();
            failed = co_await pool.run([]() -> int { throw std::runtime_error("read failed"); });
            // A task that owns resources (here a long string, on the heap).
            std::string owned(1000, 'x');
            auto task = [owned] { return owned.size(); };
            auto length = co_await pool.run(std::move(task));
            EXPECT_EQ(length, std::optional<std::size_t>(1000));
        },
        net::detached);
    ctx.run();
    EXPECT_EQ(ok, 42);
    EXPECT_FALSE(failed.has_value());  // a throwing task becomes "no result", never an exception
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);
}

// Polls `condition` until it holds or five seconds pass; says which.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(BlockingPool, GrowsOnDemandUpToItsLimitAndShrinksWhenIdle) {
    BlockingPool pool(3, std::chrono::milliseconds(50));
    net::io_context ctx;
    std::atomic<int> running{0}, peak{0}, done{0};
    std::atomic<bool> gate_open{false};
    for (int i = 0; i < 8; ++i)
        net::co_spawn(
            ctx,
            [&]() -> net::awaitable<void> {
                co_await pool.run([&] {
                    int now = ++running;
                    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
                    }
                    gate_open.wait(false);  // held until the test has looked
                    --running;
                    return 0;
                });
                ++done;
            },
            net::detached);
    std::thread loop([&] { ctx.run(); });
    // Eight tasks, three threads: three run, five wait in the queue.
    const bool three_running = eventually([&] { return running == 3; });
    EXPECT_TRUE(three_running);
    EXPECT_EQ(pool.live_threads(), 3u);
    gate_open = true;
    gate_open.notify_all();
    loop.join();
    EXPECT_EQ(done, 8);
    EXPECT_EQ(peak, 3);
    EXPECT_TRUE(eventually([&] { return pool.live_threads() == 0; }));
}

}  // namespace
}  // namespace velmora
