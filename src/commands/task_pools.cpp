#include "commands/task_pools.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "platform/free_memory.h"

namespace velloma {

struct WorkerPool::Shared {
    Options options;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable thread_left;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

// The pool whose thread is running this code, to spot a pool destroyed from within.
thread_local const void* current_pool = nullptr;

}  // namespace

WorkerPool::WorkerPool(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    shared_->options.max_threads = std::max<std::size_t>(1, options.max_threads);
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->work_ready.notify_all();
    const std::size_t own = current_pool == shared_.get() ? 1 : 0;
    // The calling worker, if any, drains what is left once its job returns.
    shared_->thread_left.wait(
        lock, [&] { return shared_->threads <= own && (own == 1 || shared_->queue.empty()); });
}

void WorkerPool::spawn(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        job();
        return;
    }
    shared_->queue.push_back(std::move(job));
    if (shared_->idle >= shared_->queue.size() ||
        shared_->threads >= shared_->options.max_threads) {
        shared_->work_ready.notify_one();
        return;
    }
    ++shared_->threads;
    lock.unlock();
    // Threads are detached and keep the shared part alive; the destructor waits for them.
    try {
        std::thread([shared = shared_] { worker_loop(shared); }).detach();
    } catch (const std::system_error&) {
        // The system refused a thread: a running one takes the job, or, with none, it runs here.
        lock.lock();
        --shared_->threads;
        shared_->thread_left.notify_all();
        if (shared_->threads > 0 || shared_->queue.empty()) {
            shared_->work_ready.notify_one();
            return;
        }
        auto own = std::move(shared_->queue.back());
        shared_->queue.pop_back();
        lock.unlock();
        own();
    }
}

void WorkerPool::worker_loop(const std::shared_ptr<Shared>& shared) {
    current_pool = shared.get();
    std::unique_lock lock(shared->mutex);
    const auto keep_alive = shared->options.keep_alive;
    for (;;) {
        if (shared->queue.empty()) {
            if (shared->stopping) {
                break;
            }
            ++shared->idle;
            bool timed_out = false;
            if (keep_alive.count() > 0) {
                timed_out = !shared->work_ready.wait_for(
                    lock, keep_alive, [&] { return !shared->queue.empty() || shared->stopping; });
            } else {
                shared->work_ready.wait(lock,
                                        [&] { return !shared->queue.empty() || shared->stopping; });
            }
            --shared->idle;
            if (timed_out) {
                break;
            }
            continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        job();
        // The job's captures may own the pool itself; release them outside the lock.
        job = nullptr;
        lock.lock();
        if (shared->options.when_idle && shared->queue.empty() &&
            shared->idle + 1 == shared->threads) {
            lock.unlock();
            shared->options.when_idle();
            lock.lock();
        }
    }
    --shared->threads;
    shared->thread_left.notify_all();
}

TaskPools::TaskPools() : TaskPools(Options{}) {}

TaskPools::TaskPools(Options options)
    : tasks_({.max_threads = options.task_threads != 0
                                 ? options.task_threads
                                 : std::max(1u, std::thread::hardware_concurrency()),
              .keep_alive = std::chrono::milliseconds{0}}),
      // What a job held goes back once none runs: the program idles between batches for long.
      blocking_({.max_threads = options.max_blocking_threads,
                 .keep_alive = options.blocking_keep_alive,
                 .when_idle = platform::return_free_memory}) {}

std::string TaskPools::describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& error) {
        return fmt::format("the work item ended with an exception: {}", error.what());
    } catch (...) {
        return "the work item ended with an unknown exception";
    }
}

}  // namespace velloma
