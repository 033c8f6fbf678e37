// Threads for work that blocks (whole-file reads), so that it never stalls
// the asynchronous workers. Threads start on demand, up to a maximum, and
// leave again after a spell of idleness.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/net.hpp"

namespace velmora {

class BlockingPool {
public:
    static constexpr std::size_t DEFAULT_MAX_THREADS = 512;

    explicit BlockingPool(std::size_t max_threads = DEFAULT_MAX_THREADS,
                          std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();  // waits for running tasks; queued tasks still run
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `f` on a pool thread and resumes the caller on its own executor
    // with the result, or with nullopt when `f` threw. The caller's thread is
    // free for other work meanwhile.
    //
    // Pass a named callable when it owns resources:
    //     auto task = [path] { ... };
    //     auto result = co_await pool.run(std::move(task));
    // GCC 12 destroys a temporary lambda that owns, say, a std::string twice
    // when it stands inside a co_await expression.
    template <class Fn>
    auto run(Fn&& fn) {
        using F = std::decay_t<Fn>;
        using R = std::invoke_result_t<F&>;
        return net::async_initiate<decltype(net::use_awaitable), void(std::optional<R>)>(
            [this](auto handler, F f) {
                auto work = net::make_work_guard(net::get_associated_executor(handler));
                submit(Task::make([f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
                    std::optional<R> result;
                    try {
                        result.emplace(f());
                    } catch (...) {
                        result.reset();
                    }
                    auto ex = work.get_executor();
                    net::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                    work.reset();
                }));
            },
            net::use_awaitable, F(std::forward<Fn>(fn)));
    }

    // Runs `fn` on a pool thread with nobody waiting for it; what it throws
    // is dropped. For work whose result is stored where later requests find it.
    template <class Fn>
    void post(Fn fn) {
        submit(Task::make([fn = std::move(fn)]() mutable {
            try {
                fn();
            } catch (...) {
            }
        }));
    }

    std::size_t live_threads() const;

private:
    // A move-only nullary callable: completion handlers cannot be copied.
    struct Task {
        virtual ~Task() = default;
        virtual void operator()() = 0;
        template <class Fn>
        static std::unique_ptr<Task> make(Fn fn) {
            struct Impl final : Task {
                Fn fn;
                explicit Impl(Fn f) : fn(std::move(f)) {}
                void operator()() override { fn(); }
            };
            return std::make_unique<Impl>(std::move(fn));
        }
    };

    void submit(std::unique_ptr<Task> task);
    void worker_loop();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_gone_;
    std::deque<std::unique_ptr<Task>> queue_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process's pool. It costs nothing until first used: threads start on
// demand.
BlockingPool& blocking_pool();

}  // namespace velmora
