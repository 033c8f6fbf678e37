#include "core/runtime.hpp"

#include <sched.h>

namespace velmora {

Runtime::Runtime(std::size_t worker_count) {
    if (worker_count == 0) worker_count = 1;
    workers_.reserve(worker_count);
    try {
        for (std::size_t i = 0; i < worker_count; ++i) {
            auto w = std::make_unique<Worker>();
            Worker* raw = w.get();
            w->thread = std::thread([raw] { raw->context.run(); });
            workers_.push_back(std::move(w));
        }
    } catch (...) {
        stop_workers();
        throw;
    }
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
