#include "core/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <string>

#include <exception>

#include "core/log.hpp"

namespace velmora {
namespace {

// A handler that throws (memory ran out half-way, say) loses its own work
// only: the thread goes on serving every other connection it has.
void run_resilient(net::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log::event(log::Level::error, log::SERVER_TARGET, "a handler failed; its worker serves on",
                       {{"error", e.what()}});
        } catch (...) {
            log::event(log::Level::error, log::SERVER_TARGET, "a handler failed; its worker serves on");
        }
    }
}

}  // namespace

Runtime::Runtime(std::size_t worker_count) {
    if (worker_count <= 1) return;  // the main thread serves
    workers_.reserve(worker_count);
    try {
        for (std::size_t i = 0; i < worker_count; ++i) {
            auto w = std::make_unique<Worker>();
            Worker* raw = w.get();
            w->thread = std::thread([raw, i] {
                // Named for the operator (`top -H`, /proc/PID/task/*/comm).
                ::pthread_setname_np(::pthread_self(), ("worker-" + std::to_string(i)).c_str());
                run_resilient(raw->context);
            });
            workers_.push_back(std::move(w));
        }
    } catch (...) {
        stop_workers();
        throw;
    }
}

void Runtime::run() {
    run_resilient(main_);
}

Runtime::~Runtime() {
    stop_workers();
}

void Runtime::stop_workers() {
    for (auto& w : workers_) w->guard.reset();
    for (auto& w : workers_) {
        w->context.stop();
        if (w->thread.joinable()) w->thread.join();
    }
}

std::size_t Runtime::available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace velmora
