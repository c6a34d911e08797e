/*
 * Tests the per-folder lock and OcrPagesFolder's cleanup, using the child program in lock mode as
 * a second process. LockingChild starts that child, waits for its one-line answer, and kills it on
 * demand or on destruction; a kill must release the lock. OcrPagesFolder::create runs under an
 * overridden temp folder that holds one unlocked and one locked pass folder. It must remove only
 * the unlocked one, hold its own folder's lock, and remove that folder when the object goes.
 */
#include <thread>

#include "pdf/ocr/ocr_pages_folder.h"
#include "platform/folder_lock.h"
#include "windows_test_support.h"

namespace velloma {
namespace {

using namespace std::chrono_literals;
using windows_test::names_in;
using windows_test::Scratch;
using windows_test::TempFolderOverride;
using windows_test::write_file;

// A child process that takes the folder's lock and holds it until it is killed.
class LockingChild {
  public:
    // The constructor returns only after the child has printed locked or refused, so the lock is
    // settled before the test goes on.
    explicit LockingChild(const std::filesystem::path& folder) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        ::CreatePipe(&read, &write, &inherit, 0);
        ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        std::wstring line = L"\"" + windows_test::child_program().native() + L"\" lock \"" +
                            folder.native() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &process_);
        ::CloseHandle(write);
        char buffer[16] = {};
        DWORD got = 0;
        ::ReadFile(read, buffer, sizeof buffer - 1, &got, nullptr);
        ::CloseHandle(read);
        answer_ = std::string(buffer, got);
    }
    ~LockingChild() { kill(); }
    const std::string& answer() const { return answer_; }
    void kill() {
        if (process_.hProcess == nullptr)
            return;
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, 10000);
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
        // Zeroing makes a second kill do nothing, such as the destructor's after an explicit kill.
        process_ = {};
    }

  private:
    PROCESS_INFORMATION process_{};
    std::string answer_;
};

TEST(FolderLock, IsHeldByOneHolderAtATimeAndLetGoWhenItsProcessIsKilled) {
    Scratch scratch(L"замок é");
    const auto folder = scratch / L"pass-1";
    std::filesystem::create_directories(folder);

    const std::intptr_t mine = platform::lock_folder(folder);
    ASSERT_NE(mine, platform::no_folder_lock);
    // A second lock from the same process is refused too, so the lock does not nest.
    EXPECT_EQ(platform::lock_folder(folder), platform::no_folder_lock);
    // The holder still works in it: files made, listed, removed.
    EXPECT_TRUE(write_file(folder / L"page-1.png", "png"));
    EXPECT_EQ(names_in(folder).size(), 1u);
    EXPECT_TRUE(std::filesystem::remove(folder / L"page-1.png"));
    {
        LockingChild child(folder);
        EXPECT_EQ(child.answer(), "refused\n");
    }
    platform::unlock_folder(mine);

    LockingChild child(folder);
    ASSERT_EQ(child.answer(), "locked\n");
    EXPECT_EQ(platform::lock_folder(folder), platform::no_folder_lock);
    child.kill();
    // The lock is free again once the killed child has ended, even though the child never unlocked
    // it.
    const std::intptr_t after = platform::lock_folder(folder);
    EXPECT_NE(after, platform::no_folder_lock);
    platform::unlock_folder(after);
}

TEST(FolderLock, IsNotTakenOnAFileOrAMissingFolder) {
    Scratch scratch;
    ASSERT_TRUE(write_file(scratch / L"file", "x"));
    EXPECT_EQ(platform::lock_folder(scratch / L"file"), platform::no_folder_lock);
    EXPECT_EQ(platform::lock_folder(scratch / L"missing"), platform::no_folder_lock);
}

TEST(OcrPagesFolder, RemovesWhatKilledRunsLeftKeepsLiveOnesAndGoesWithItsObject) {
    Scratch scratch(L"Temp страницы");
    TempFolderOverride temp(scratch.path());
    const auto parent = scratch / L"velloma-ocr-pages";
    std::filesystem::create_directories(parent / L"pass-abandoned");
    ASSERT_TRUE(write_file(parent / L"pass-abandoned" / L"page-3.png", "left behind"));
    std::filesystem::create_directories(parent / L"pass-running");
    LockingChild running(parent / L"pass-running");
    ASSERT_EQ(running.answer(), "locked\n");

    std::filesystem::path made;
    {
        auto folder = OcrPagesFolder::create();
        ASSERT_TRUE(folder) << folder.error();
        made = folder->path();
        EXPECT_EQ(made.parent_path(), parent);
        // create removed the pass folder that no process held, together with its page, but left
        // the one the running child locks.
        EXPECT_FALSE(std::filesystem::exists(parent / L"pass-abandoned"));
        EXPECT_TRUE(std::filesystem::exists(parent / L"pass-running"));
        ASSERT_TRUE(write_file(made / L"page-1.png", "png"));
        // Its own lock is held while it lives.
        EXPECT_EQ(platform::lock_folder(made), platform::no_folder_lock);
    }
    // Leaving the scope removed the folder along with the page written into it.
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(parent / L"pass-running"));
}

}  // namespace
}  // namespace velloma
