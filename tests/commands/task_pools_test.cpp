/*
 * Tests TaskPools and WorkerPool. run_blocking runs work off the task threads and hands its
 * outcome to a continuation on a task thread, and an escaping exception becomes a failure outcome.
 * The tests also check that blocking jobs leave the task threads free, that the idle hook fires
 * once after the last job, and that queued jobs run before destruction. Destroying the pools from
 * their own thread must not hang, and jobs must still run when no thread can be created, which is
 * checked in a child process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "commands/task_pools.h"
#include "recording_app_handle.h"

namespace velloma {
namespace {

TEST(TaskPools, ContinuesOnATaskThreadWithTheWorkOutcome) {
    TaskPools pools({.task_threads = 1});
    // The lone task thread's id is found first. The continuation must then run on that same
    // thread.
    std::promise<std::thread::id> task_thread;
    pools.tasks().spawn([&] { task_thread.set_value(std::this_thread::get_id()); });
    const auto task_id = task_thread.get_future().get();

    std::promise<std::pair<std::thread::id, std::thread::id>> threads;
    std::promise<TaskOutcome<int>> outcome;
    std::thread::id work_id;
    pools.run_blocking<int>(
        [&] {
            work_id = std::this_thread::get_id();
            return 7;
        },
        [&](TaskOutcome<int> result) {
            threads.set_value({work_id, std::this_thread::get_id()});
            outcome.set_value(std::move(result));
        });
    auto [work, continuation] = threads.get_future().get();
    EXPECT_EQ(continuation, task_id);
    EXPECT_NE(work, task_id);
    auto result = outcome.get_future().get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
}

TEST(TaskPools, TurnsAnEscapingExceptionIntoAFailure) {
    TaskPools pools;
    // Kind 0 throws a std::exception, whose what() text is kept. Kind 1 throws an int, which
    // becomes the unknown-exception text.
    for (int kind = 0; kind < 2; ++kind) {
        std::promise<TaskOutcome<int>> outcome;
        pools.run_blocking<int>(
            [kind]() -> int {
                if (kind == 0) {
                    throw std::runtime_error("disk on fire");
                }
                throw 42;
            },
            [&](TaskOutcome<int> result) { outcome.set_value(std::move(result)); });
        auto result = outcome.get_future().get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description,
                  kind == 0 ? "the work item ended with an exception: disk on fire"
                            : "the work item ended with an unknown exception");
    }
}

TEST(TaskPools, RunsBlockingWorkSideBySideWithoutHoldingTaskThreads) {
    TaskPools pools({.task_threads = 1});
    constexpr int jobs = 12;
    // Every job waits for all others, so they must run on threads of their own.
    std::barrier all_started(jobs + 1);
    std::atomic<int> finished = 0;
    for (int i = 0; i < jobs; ++i) {
        pools.run_blocking<int>(
            [&] {
                all_started.arrive_and_wait();
                return 0;
            },
            [&](TaskOutcome<int>) { ++finished; });
    }
    // The only task thread stays free while the jobs block.
    std::promise<void> task_ran;
    // This task runs while all twelve jobs are blocked, which proves run_blocking did not take the
    // task thread.
    pools.tasks().spawn([&] { task_ran.set_value(); });
    task_ran.get_future().get();
    all_started.arrive_and_wait();
    // The continuations run on the task thread after the barrier opens. This polls for them for up
    // to about three seconds.
    for (int spin = 0; spin < 3000 && finished < jobs; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(finished, jobs);
}

// The blocking pool gives memory back through this hook: once, after the last of the jobs
// running side by side, never while one still runs.
TEST(WorkerPool, RunsTheIdleHookOnceTheLastRunningJobEnded) {
    constexpr int jobs = 3;
    std::atomic<int> finished = 0;
    std::atomic<int> hooks = 0;
    std::promise<int> finished_at_hook;
    {
        // Only the first call sets the promise with the finished count. A second call would be
        // counted by hooks, not set the promise twice.
        WorkerPool pool({.max_threads = jobs, .when_idle = [&] {
                             if (hooks++ == 0)
                                 finished_at_hook.set_value(finished.load());
                         }});
        std::barrier all_started(jobs);
        for (int i = 0; i < jobs; ++i) {
            pool.spawn([&] {
                all_started.arrive_and_wait();
                ++finished;
            });
        }
        // The count seen by the hook is 3, so it ran after the last job had finished.
        EXPECT_EQ(finished_at_hook.get_future().get(), jobs);
    }
    // The pool has been destroyed, and the hook ran exactly once in total.
    EXPECT_EQ(hooks.load(), 1);
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a new process of this program, whose address space is then limited to just above
// what it uses, so that no thread stack can be had.
TEST(TaskPoolsChild, RunJobsWhenTheSystemRefusesAThread) {
    // The parent test sets this variable, so a normal run skips this child.
    if (!std::getenv("VELLOMA_CHILD_REFUSED_THREADS"))
        GTEST_SKIP() << "only run by TaskPools.RunJobsWhenTheSystemRefusesAThread";
    WorkerPool pool(
        {.max_threads = 4, .keep_alive = std::chrono::milliseconds{0}, .when_idle = {}});
    std::size_t used = 0;
    // The first field of /proc/self/statm is the program's total size in pages. The limit is that
    // size in bytes plus 1 MiB.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(std::fscanf(statm, "%zu", &used), 1);
    std::fclose(statm);
    const rlim_t limit = used * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
    const rlimit tight{limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    // This confirms that the limit really stops new threads.
    EXPECT_THROW(std::thread([] {}).join(), std::system_error);
    std::atomic<int> ran = 0;
    for (int i = 0; i < 3; ++i)
        pool.spawn([&ran] { ++ran; });
    // The count is read without waiting, so each job must have finished before spawn returned.
    EXPECT_EQ(ran.load(), 3);
}

TEST(TaskPools, RunJobsWhenTheSystemRefusesAThread) {
    // Bounded: a pool that lost count of its threads waits for them for ever.
    const std::string command = "VELLOMA_CHILD_REFUSED_THREADS=1 timeout 60 '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=TaskPoolsChild.* 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, n);
    EXPECT_EQ(::pclose(child), 0) << output;
    // Success requires both a zero exit and exactly one passing test, so a skipped child would not
    // count.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
#endif

TEST(TaskPools, RunsEveryQueuedJobBeforeItIsDestroyed) {
    std::atomic<int> ran = 0;
    {
        // 200 jobs on at most two threads, all queued before the pool is destroyed.
        WorkerPool pool({.max_threads = 2});
        for (int i = 0; i < 200; ++i) {
            pool.spawn([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 200);
}

// The last reference to the application can go with a finished task; the pools are then
// destroyed on one of their own threads and must neither hang nor crash.
TEST(TaskPools, SurviveBeingDestroyedFromTheirOwnThread) {
    struct Marker {
        std::promise<void>* gone = nullptr;
        // Setting the promise marks the moment the app releases its managed objects.
        ~Marker() { gone->set_value(); }
    };
    std::promise<void> gone;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        auto app = std::make_shared<testing::RecordingAppHandle>();
        auto marker = std::make_shared<Marker>();
        marker->gone = &gone;
        app->manage(std::move(marker));
        // The task, the blocking job and the continuation each hold app. Once this block ends,
        // only pool threads keep it alive, and the last of them to finish destroys the pools.
        app->pools().tasks().spawn([app, released] { released.wait(); });
        app->pools().run_blocking<int>(
            [app, released] {
                released.wait();
                return 1;
            },
            [app](TaskOutcome<int>) {});
    }
    release.set_value();
    // The 10 s bound turns a hang into a failure.
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace velloma
