#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velloma {

// A set of worker threads fed from one queue. Threads are started on demand up to
// `max_threads`; with a keep-alive, a thread idle that long leaves again.
class WorkerPool {
  public:
    struct Options {
        std::size_t max_threads = 1;
        // Zero keeps started threads for the pool's lifetime.
        std::chrono::milliseconds keep_alive{0};
        // Run on the thread that finished the last job while the others wait for work.
        std::function<void()> when_idle = nullptr;
    };

    explicit WorkerPool(Options options);
    // Runs what is still queued, then waits for the threads (except the calling one, when
    // the pool is destroyed from one of its own threads).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job. After shutdown began the job runs at once on the calling thread, so
    // a job is never lost.
    void spawn(std::function<void()> job);

  private:
    struct Shared;
    static void worker_loop(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
};

// Why a blocking work item gave no value: an exception escaped it.
struct TaskFailure {
    std::string description;
};

template <typename T>
using TaskOutcome = std::expected<T, TaskFailure>;

// The two pools of the command layer. Tasks (command bodies) run on the task pool and must
// never wait there for long work; long work goes to the blocking pool and answers through a
// continuation, which runs back on the task pool.
class TaskPools {
  public:
    struct Options {
        std::size_t task_threads = 0;  // 0: one per core
        std::size_t max_blocking_threads = 512;
        std::chrono::milliseconds blocking_keep_alive{10'000};
    };

    TaskPools();
    explicit TaskPools(Options options);

    WorkerPool& tasks() { return tasks_; }
    WorkerPool& blocking() { return blocking_; }

    // Runs `work` on the blocking pool, then `continuation` with its outcome on the task
    // pool. An exception escaping `work` becomes the TaskFailure.
    template <typename T>
    void run_blocking(std::function<T()> work, std::function<void(TaskOutcome<T>)> continuation) {
        blocking_.spawn(
            [this, work = std::move(work), continuation = std::move(continuation)]() mutable {
                auto outcome = std::make_shared<TaskOutcome<T>>(capture_outcome<T>(work));
                tasks_.spawn([outcome, continuation = std::move(continuation)]() mutable {
                    continuation(std::move(*outcome));
                });
            });
    }

  private:
    template <typename T>
    static TaskOutcome<T> capture_outcome(std::function<T()>& work) {
        try {
            return work();
        } catch (...) {
            return std::unexpected(TaskFailure{describe_current_exception()});
        }
    }
    static std::string describe_current_exception();

    // Declared first so it is destroyed last: blocking work finishing during shutdown still
    // has a task pool to continue on.
    WorkerPool tasks_;
    WorkerPool blocking_;
};

}  // namespace velloma
