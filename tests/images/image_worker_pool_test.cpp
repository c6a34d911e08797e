#include <atomic>
#include <future>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pdf/images/image_worker_pool.h"

namespace velloma {
namespace {

// Out of memory, the work's own failure handling may throw too; the one thread must live on
// and run what follows.
TEST(ImageWorkerPool, WorkThatThrowsEndsOnlyItselfAndLaterWorkStillRuns) {
    auto pool = ImageWorkerPool::start(1);
    ASSERT_TRUE(pool) << pool.error();
    std::atomic<int> ran = 0;
    std::promise<void> last;
    for (int i = 0; i < 8; ++i) {
        (*pool)->submit([i, &ran] {
            ++ran;
            if (i % 2 == 0)
                throw std::bad_alloc();
            throw std::runtime_error("not this one either");
        });
    }
    (*pool)->submit([&last] { last.set_value(); });
    last.get_future().get();
    EXPECT_EQ(ran.load(), 8);
}

}  // namespace
}  // namespace velloma
