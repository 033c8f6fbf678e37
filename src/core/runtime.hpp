// The asynchronous runtime: the main thread's context (start-up, accept
// loop, drain) and one single-threaded context per worker thread (the pool
// for blocking work is blocking_pool()). A connection lives on one worker for its whole life, so
// it needs no strand and causes no cross-thread wake-ups.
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
    std::size_t worker_count() const { return workers_.size(); }
    net::io_context& worker(std::size_t i) { return workers_[i]->context; }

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
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace velmora
