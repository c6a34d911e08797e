#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/result.h"

namespace velloma {

// A fixed set of threads running queued work in order of submission; work that throws ends
// only itself. Destruction drops the work not yet started and waits for the running work to
// end.
class ImageWorkerPool {
  public:
    // Up to `threads` threads: as many as the system will start, failing only when it
    // starts none, with the system's reason.
    static Result<std::unique_ptr<ImageWorkerPool>> start(unsigned threads);
    ~ImageWorkerPool();
    ImageWorkerPool(const ImageWorkerPool&) = delete;
    ImageWorkerPool& operator=(const ImageWorkerPool&) = delete;

    void submit(std::function<void()> work);

  private:
    ImageWorkerPool() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velloma
