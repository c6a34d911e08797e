#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velloma {

// A fixed set of threads running queued work in order of submission. Destruction drops the
// work not yet started and waits for the running work to end.
class ImageWorkerPool {
  public:
    explicit ImageWorkerPool(unsigned threads);
    ~ImageWorkerPool();
    ImageWorkerPool(const ImageWorkerPool&) = delete;
    ImageWorkerPool& operator=(const ImageWorkerPool&) = delete;

    void submit(std::function<void()> work);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velloma
