// Faults injected into every write of a result: a file-size limit (writes fail with EFBIG), a
// full file system (a small tmpfs, where the machine lets us mount one), a folder that takes
// no new files, and a kill during the write. Afterwards the file at the output path is what
// was there before or complete and valid, the input is untouched, and a failure is answered
// with the failing step's text.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "child_runs.h"
#include "common/json_value.h"
#include "desktop/key_value_store.h"
#include "pdf/ocr/ocr_document_save.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// none, balanced and ultra are presets of the velloma-compress program, run by exec; ocr_save and
// settings_store call in-process writers inside the forked child.
enum class Writer { none, balanced, ultra, ocr_save, settings_store };
enum class Fault { file_size_limit, full_disk, read_only_folder, kill };

// Both limits are 16 KiB, far below every writer's output for write_large_input, so each guarded
// write runs out of room.
constexpr rlim_t size_limit = 16 * 1024;
const char* const full_disk_size = "size=16k";

// The returned name is also passed as the --preset argument for the exec'd writers, so it must
// match the program's preset names.
const char* writer_name(Writer w) {
    switch (w) {
        case Writer::none:
            return "none";
        case Writer::balanced:
            return "balanced";
        case Writer::ultra:
            return "ultra";
        case Writer::ocr_save:
            return "OCR save";
        case Writer::settings_store:
            return "settings store";
    }
    return "";
}

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::file_size_limit:
            return "file-size limit";
        case Fault::full_disk:
            return "full disk";
        case Fault::read_only_folder:
            return "read-only folder";
        case Fault::kill:
            return "kill";
    }
    return "";
}

// Every page holds an image of noise, so every writer's output is far larger than the limits.
void write_large_input(const std::string& path) {
    QPDF pdf;
    testing::start_document(pdf);
    // A fixed seed gives the same noise on each run; noise barely compresses, so 12 pages of 64 x
    // 64 x 3 = 12288 bytes each, 147456 in all, stay far above 16 KiB.
    std::mt19937 noise(7);
    for (int page = 0; page < 12; ++page) {
        std::string pixels(64 * 64 * 3, '\0');
        for (char& c : pixels)
            c = static_cast<char>(noise());
        auto image = testing::add_stream(
            pdf,
            "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 "
            "/ColorSpace /DeviceRGB >>",
            pixels);
        auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
        resources.getKey("/XObject").replaceKey("/Im", image);
        testing::add_page(pdf, "q 200 0 0 200 72 500 cm /Im Do Q\n", resources);
    }
    testing::save(pdf, path);
}

// Root ignores folder permissions; without these capabilities, through exec too, it does not.
void drop_permission_override() {
    if (::geteuid() != 0)
        return;
    // Dropping from the bounding set stops an exec from regaining these capabilities; capget and
    // capset then clear them from this process's effective, permitted and inheritable sets.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ::syscall(SYS_capget, &header, data);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Capabilities are spread over two 32-bit words: CAP_DAC_OVERRIDE, number 1, is bit 1 of
        // word 0.
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    ::syscall(SYS_capset, &header, data);
}

// One case: a folder holding an older output, the input beside it, and the writer run in a
// child process under the fault.
class WriteCase {
  public:
    // The temporary folder is opened to everyone so the child can still reach it after dropping
    // capabilities.
    WriteCase(Writer writer, Fault fault) : writer_(writer), fault_(fault) {
        fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::replace);
        folder_ = dir_.path() / "out";
        fs::create_directory(folder_);
        // The tmpfs is mounted over out before anything is written there, so the older output
        // already lives on the small file system.
        if (fault == Fault::full_disk)
            mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, full_disk_size) == 0;
        input_ = dir_.file("in.pdf");
        write_large_input(input_);
        // The older output is a valid PDF, or a small JSON object for the settings store, so it
        // can be recognised after the run.
        output_ = (folder_ / (writer == Writer::settings_store ? "settings.json" : "out.pdf"));
        if (writer == Writer::settings_store) {
            testing::write_file(output_, R"({"theme":"dark"})");
        } else {
            testing::write_text_pdf(output_);
        }
        // These snapshots are the reference for the input staying untouched and the output staying
        // unchanged.
        input_before_ = testing::read_file(input_);
        output_before_ = testing::read_file(output_);
    }
    // Write permission on the folder is restored first so TempDir can delete it; MNT_DETACH
    // unmounts lazily even if the mount is still busy.
    ~WriteCase() {
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Only full_disk can be unavailable, when the tmpfs mount failed, for example without the
    // right to mount.
    bool fault_available() const { return fault_ != Fault::full_disk || mounted_; }

    // Runs the writer; answers true for success, with the error text in `error` otherwise.
    bool run(std::string& error) {
        // Read and search stay but write is removed for everyone, so no file can be created,
        // renamed or deleted in the folder; the input one level up stays readable.
        if (fault_ == Fault::read_only_folder)
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // The watch on new files is set before fork so no creation is missed; the child closes its
        // copy because only the parent reads it.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(watch, folder_.c_str(), IN_CREATE);
        const std::string answer = dir_.file("answer.txt");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(watch);
            // SIGXFSZ is ignored so a write past the limit fails with EFBIG instead of killing the
            // child; the hard limit is set as well, so the child cannot raise the soft one.
            if (fault_ == Fault::file_size_limit || fault_ == Fault::full_disk) {
                ::signal(SIGXFSZ, SIG_IGN);
                if (fault_ == Fault::file_size_limit) {
                    const rlimit limit{size_limit, size_limit};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
            }
            if (fault_ == Fault::read_only_folder)
                drop_permission_override();
            ::_exit(child_body(answer));
        }
        // Only under kill does the parent hand the watch and child to kill_at_first_new_file; the
        // death is later expected to be by SIGKILL.
        if (fault_ == Fault::kill)
            testing::kill_at_first_new_file(watch, child);
        ::close(watch);
        int status = 0;
        ::waitpid(child, &status, 0);
        // killed_ is set only for a death by SIGKILL; success needs a normal exit with status 0.
        killed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // The answer's last line is the program's stderr for the exec'd presets, or the Status
        // text written by child_body for the in-process writers.
        error = testing::last_line(testing::read_file(answer));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool killed() const { return killed_; }
    const std::string& input() const { return input_; }
    std::string output() const { return output_.string(); }
    const std::string& input_before() const { return input_before_; }
    const std::string& output_before() const { return output_before_; }
    const fs::path& folder() const { return folder_; }

  private:
    // In the child: the writer, its answer written to `answer`; the exit code says success.
    int child_body(const std::string& answer) {
        // The answer file takes both stdout and stderr of the program; 127 is returned only if
        // execl fails to replace the process.
        if (writer_ == Writer::none || writer_ == Writer::balanced || writer_ == Writer::ultra) {
            const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const std::string program = std::string(VELLOMA_BUILD_DIR) + "/velloma-compress";
            ::execl(program.c_str(), program.c_str(), input_.c_str(), output_.c_str(), "--preset",
                    writer_name(writer_), static_cast<char*>(nullptr));
            return 127;
        }
        Status saved;
        if (writer_ == Writer::ocr_save) {
            QPDF pdf;
            pdf.processFile(input_.c_str());
            // What the pass adds: a content stream on the first page.
            auto page = pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
            page.replaceKey("/Contents",
                            pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "BT ET")));
            saved = save_ocr_document(pdf, output_, *platform::file_metadata(output_));
        } else {
            desktop::KeyValueStore store(output_);
            // A 256 KiB value makes the settings file far larger than the 16 KiB limits.
            store.set("theme", json::Value::make_string(std::string(256 * 1024, 'x')));
            // Under any other fault a single save is made, and it is expected to fail.
            do {
                saved = store.save();
            } while (saved && fault_ == Fault::kill);  // written until the kill lands
        }
        // Only a failure writes the answer; on success it is left unwritten.
        if (!saved)
            testing::write_file(answer, saved.error());
        return saved ? 0 : 1;
    }

    Writer writer_;
    Fault fault_;
    TempDir dir_;
    fs::path folder_;
    bool mounted_ = false;
    bool killed_ = false;
    std::string input_;
    fs::path output_;
    std::string input_before_, output_before_;
};

// Settings are complete when they parse as a JSON object; a PDF when qpdf --check exits 0, with
// the path single-quoted for the shell.
bool output_is_complete(Writer writer, const std::string& path) {
    if (writer == Writer::settings_store) {
        auto parsed = json::parse(testing::read_file(path));
        return parsed && parsed->kind == json::Kind::Object;
    }
    const std::string check = "qpdf --check '" + path + "' > /dev/null 2>&1";
    const int status = std::system(check.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each fault maps to one errno text: file-size limit to EFBIG, full disk to ENOSPC, read-only
// folder to EACCES; kill never gets here, since the test skips the error check for it.
std::string expected_error(Writer writer, Fault fault) {
    const std::string why = std::strerror(fault == Fault::file_size_limit ? EFBIG
                                          : fault == Fault::full_disk     ? ENOSPC
                                                                          : EACCES);
    switch (writer) {
        case Writer::none:
            return "Failed to copy file: " + why;
        case Writer::balanced:
        case Writer::ultra:
            return "QPDF failed to write PDF: SystemError: " + why;
        case Writer::ocr_save:
            // No sibling can be made there: nothing is written at all.
            return fault == Fault::read_only_folder ? why : "SystemError: " + why;
        // The settings store's text names no errno, so it is the same under every fault.
        case Writer::settings_store:
            return "failed to write settings.json";
    }
    return "";
}

TEST(WriteFaults, NoFaultLosesTheOlderFileOrLeavesABrokenOneUnderTheOutputName) {
    const Writer writers[] = {Writer::none, Writer::balanced, Writer::ultra, Writer::ocr_save,
                              Writer::settings_store};
    const Fault faults[] = {Fault::file_size_limit, Fault::full_disk, Fault::read_only_folder,
                            Fault::kill};
    for (Writer writer : writers) {
        for (Fault fault : faults) {
            SCOPED_TRACE(std::string(writer_name(writer)) + " under " + fault_name(fault));
            WriteCase job(writer, fault);
            if (!job.fault_available())
                continue;  // no tmpfs here; the file-size limit covers the same writes
            std::string error;
            const bool ok = job.run(error);

            // The input must be byte for byte the same after every writer and fault.
            EXPECT_EQ(testing::read_file(job.input()), job.input_before());
            const bool unchanged = testing::read_file(job.output()) == job.output_before();
            // A kill may land before or after the output is replaced, so either the older file or
            // a complete new one passes.
            if (fault == Fault::kill) {
                EXPECT_TRUE(job.killed());
                EXPECT_TRUE(unchanged || output_is_complete(writer, job.output()));
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, expected_error(writer, fault));
            EXPECT_TRUE(unchanged);
            // Nothing half-written stays beside the output.
            std::vector<std::string> left;
            // Comparing the whole listing with the output's single name also fails if the output
            // itself was removed.
            for (const auto& entry : fs::directory_iterator(job.folder()))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{fs::path(job.output()).filename().string()});
        }
    }
}

}  // namespace
}  // namespace velloma
