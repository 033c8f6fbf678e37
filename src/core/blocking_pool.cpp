/*
 * Runs queued tasks on detached threads that start when work arrives and leave after a spell
 * without any. submit() queues a task, then wakes an idle worker or starts a new one while the
 * maximum allows. One mutex guards the queue and the counters, and a worker releases it while it
 * runs a task. Detached threads cannot be joined, so the destructor waits for live_ to reach zero.
 */
#include "core/blocking_pool.hpp"

#include <pthread.h>

#include <thread>

namespace velmora {

BlockingPool& blocking_pool() {
    static BlockingPool pool;
    return pool;
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_gone_.wait(lock, [&] { return live_ == 0; });
}

std::size_t BlockingPool::live_threads() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void BlockingPool::submit(std::unique_ptr<Task> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // The new task is already queued, so size() - 1 counts those ahead of it. With two idle
    // workers and one task ahead, 2 > 1 and a wake-up is enough.
    if (idle_ > queue_.size() - 1) {
        wake_.notify_one();
        return;
    }
    if (live_ < max_threads_) {
        ++live_;
        try {
            std::thread([this] { worker_loop(); }).detach();
        } catch (...) {
            --live_;  // no thread to be had: the task waits for a running one
            if (live_ == 0) {
                // Nobody will ever run it; run it here rather than lose it.
                auto t = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                (*t)();
            }
        }
    }
}

void BlockingPool::worker_loop() {
    ::pthread_setname_np(::pthread_self(), "blocking");
    std::unique_lock lock(mutex_);
    for (;;) {
        while (queue_.empty()) {
            if (stopping_) goto done;
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) goto done;  // idle too long: give the thread back
        }
        {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            (*task)();
            // Destroys the callable and its captures before the lock is taken again.
            task.reset();
            lock.lock();
        }
    }
done:
    --live_;
    if (live_ == 0) all_gone_.notify_all();
}

}  // namespace velmora
