// The asynchronous runtime: the main thread's context (start-up, accept
// loop, drain) and one single-threaded context per worker thread (the pool
// for blocking work is blocking_pool()). A connection lives on one worker for its whole life, so
// it needs no strand and causes no cross-thread wake-ups.
//
// On one processor the one worker is the main thread's own context: a
// second thread would only take turns with the first, and a process of one
// thread is cheaper for the kernel on every socket call (its descriptor
// table is not shared, so no reference is taken on the socket each time).
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/net.hpp"

namespace velmora {

class Runtime {
public:
    // Throws std::system_error when a thread cannot be started.
    explicit Runtime(std::size_t worker_count);
    ~Runtime();  // stops and joins the workers
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    net::io_context& main_context() { return main_; }
    // Runs the main context on the calling thread until it runs out of work;
    // a handler that throws is logged and the loop goes on.
    void run();
    std::size_t worker_count() const { return workers_.empty() ? 1 : workers_.size(); }
    net::io_context& worker(std::size_t i) { return workers_.empty() ? main_ : workers_[i]->context; }

    void stop_workers();

    // The processors this process may run on (its affinity mask), at least 1.
    static std::size_t available_processors();

private:
    struct Worker {
        net::io_context context{1};
        net::executor_work_guard<net::io_context::executor_type> guard{context.get_executor()};
        std::thread thread;
    };

    net::io_context main_{1};
    std::vector<std::unique_ptr<Worker>> workers_;  // empty: the main context is the one worker
};

}  // namespace velmora
