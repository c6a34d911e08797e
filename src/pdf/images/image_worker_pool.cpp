#include "pdf/images/image_worker_pool.h"

#include <algorithm>
#include <exception>

namespace velloma {

Result<std::unique_ptr<ImageWorkerPool>> ImageWorkerPool::start(unsigned threads) {
    std::unique_ptr<ImageWorkerPool> pool(new ImageWorkerPool());
    std::string refused;
    try {
        pool->threads_.reserve(std::max(threads, 1u));
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            pool->threads_.emplace_back([raw = pool.get()] { raw->run(); });
    } catch (const std::exception& error) {
        // Under memory pressure the system may refuse a thread: the ones started do the work.
        refused = error.what();
    }
    if (pool->threads_.empty())
        return fail("Could not start the image workers: " + refused);
    return pool;
}

ImageWorkerPool::~ImageWorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void ImageWorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void ImageWorkerPool::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // Work hands its own failures on; one that still escapes must not end the program.
        }
    }
}

}  // namespace velloma
