#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace velmora {
namespace {

TEST(Runtime, AWorkerOutlivesAHandlerThatThrows) {
    Runtime runtime(1);
    net::post(runtime.worker(0), [] { throw std::runtime_error("out of memory, say"); });
    std::promise<void> served;
    net::post(runtime.worker(0), [&] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace velmora
