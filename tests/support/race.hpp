// Starts `threads` threads that all call `fn` at the same moment (as near as
// a latch can make it) and returns what each returned, in thread order. For
// tests of first-use races, under ThreadSanitizer or not.
#pragma once

#include <cstddef>
#include <latch>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::test_support {

template <class Fn>
auto race(std::size_t threads, Fn fn) {
    using Result = std::invoke_result_t<Fn&>;
    std::vector<std::optional<Result>> seen(threads);
    std::latch start(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[t].emplace(fn());
        });
    for (auto& th : pool) th.join();
    std::vector<Result> results;
    results.reserve(threads);
    for (auto& r : seen) results.push_back(std::move(*r));
    return results;
}

}  // namespace velmora::test_support
