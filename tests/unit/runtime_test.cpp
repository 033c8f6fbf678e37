#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace velmora {
namespace {

TEST(Runtime, AWorkerThreadOutlivesAHandlerThatThrows) {
    Runtime runtime(2);
    ASSERT_NE(&runtime.worker(0), &runtime.main_context());
    net::post(runtime.worker(0), [] { throw std::runtime_error("out of memory, say"); });
    std::promise<void> served;
    net::post(runtime.worker(0), [&] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// On one processor the main thread is the worker, and it too serves on
// after a handler that throws.
TEST(Runtime, OneWorkerIsTheMainThreadAndOutlivesAHandlerThatThrows) {
    Runtime runtime(1);
    ASSERT_EQ(runtime.worker_count(), 1u);
    ASSERT_EQ(&runtime.worker(0), &runtime.main_context());
    bool served = false;
    net::post(runtime.worker(0), [] { throw std::runtime_error("out of memory, say"); });
    net::post(runtime.worker(0), [&] { served = true; });
    runtime.run();
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace velmora
