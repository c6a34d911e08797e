// Files and folders as the command-line driver leaves them under umask 022: permissions of a
// new or a replaced output, output paths that are no regular file, links, work folders that
// another user planted, siblings that killed runs left behind, and odd output names. Cases
// that need another user or a device node run only as root.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_runs.h"
#include "common/json_value.h"
#include "pdf/ocr/ocr_document_save.h"
#include "pdf/ocr/ocr_pages_folder.h"
#include "pdf_fixtures.h"
#include "platform/atomic_file.h"
#include "platform/private_temp_folder.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Name of the system account that other_user creates or reuses.
constexpr const char* other_user_name = "velloma-test-other";

// A second local user, made when the tests run as root; nullopt otherwise.
std::optional<passwd> other_user() {
    // Only root can add a user or give files away, so every case that needs another owner is
    // skipped for anyone else.
    if (::geteuid() != 0)
        return std::nullopt;
    // The account is created only when it is absent, so later runs reuse it. The command's status
    // is ignored, and the lookup below decides whether a user exists.
    if (::getpwnam(other_user_name) == nullptr) {
        const std::string add = std::string("useradd --system --no-create-home --shell ") +
                                "/usr/sbin/nologin " + other_user_name + " > /dev/null 2>&1";
        [[maybe_unused]] const int added = std::system(add.c_str());
    }
    const passwd* user = ::getpwnam(other_user_name);
    if (user == nullptr)
        return std::nullopt;
    // The passwd entry is copied because getpwnam returns a pointer into static storage that a
    // later lookup may overwrite.
    return *user;
}

// ok means exit status 0. killed means the child ended by SIGKILL.
struct DriverRun {
    bool ok = false;
    bool killed = false;
    std::string last_line;  // the result line, or the error
};

// The driver under umask 022. With `kill_in` given, the run is killed as soon as a file
// appears in that folder: its sibling.
DriverRun run_driver(const std::string& input, const std::string& output, const char* preset,
                     const std::optional<fs::path>& kill_in = std::nullopt) {
    // Both stdout and stderr of the child go to this file in a folder of its own, which is read
    // once the child has ended.
    TempDir answer_dir;
    const std::string answer = answer_dir.file("answer.txt");
    int watch = -1;
    // The watch is set before fork, so no file the child creates in kill_in can appear before it
    // is watched.
    if (kill_in) {
        watch = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(watch, kill_in->c_str(), IN_CREATE);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(022);
        const int out = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string program = std::string(VELLOMA_BUILD_DIR) + "/velloma-compress";
        ::execl(program.c_str(), program.c_str(), input.c_str(), output.c_str(), "--preset", preset,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    DriverRun run;
    if (kill_in) {
        // The watch and the child are handed to the test helper. Whether the child was in fact
        // killed is read from its status below.
        testing::kill_at_first_new_file(watch, child);
        ::close(watch);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A run that finished before the kill landed counts as ok, not killed.
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.last_line = testing::last_line(testing::read_file(answer));
    return run;
}

// A one-page document showing the text: documents of different jobs differ.
void write_pdf_saying(const std::string& path, const std::string& text) {
    // Writing different text for each job makes the documents differ, so comparing bytes shows
    // whose file stands at the output.
    QPDF pdf;
    testing::start_document(pdf);
    testing::add_page(pdf, "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n");
    testing::save(pdf, path);
}

// Runs qpdf --check with the path in single quotes for the shell. Only exit status 0 counts as
// accepted.
bool qpdf_accepts(const std::string& path) {
    const std::string check = "qpdf --check '" + path + "' > /dev/null 2>&1";
    const int status = std::system(check.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Uses lstat, not stat, so a link is described as itself and the cases can see a link stay a link.
// A failed lstat returns the zeroed struct.
struct stat status_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Lists the names in the folder that start with a dot. The staged siblings planted below are named
// like .out.pdf.<32 characters>.tmp.
std::vector<std::string> hidden_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    return names;
}

constexpr const char* presets[] = {"none", "balanced", "ultra"};

TEST(OutputFiles, ANewOutputTakesTheInputsModeAReplacedOneKeepsItsOwnModeAndOwner) {
    const auto other = other_user();
    struct Case {
        const char* name;
        mode_t input_mode;
        std::optional<mode_t> existing_mode;  // an output already there
        bool existing_of_other_user;
        mode_t expected_mode;
    };
    // A new output takes the input's mode narrowed by the umask. A replaced output keeps its own
    // mode and owner, even when another user owns it.
    const Case cases[] = {
        {"private input, new output", 0600, std::nullopt, false, 0600},
        {"read-only input, new output", 0444, std::nullopt, false, 0444},
        {"input open to all, new output narrowed by the umask", 0666, std::nullopt, false, 0644},
        {"replaced 0640 output of another user", 0600, 0640, true, 0640},
        {"replaced read-only output", 0600, 0444, false, 0444},
    };
    for (const Case& c : cases) {
        for (const char* preset : presets) {
            SCOPED_TRACE(std::string(c.name) + ", preset " + preset);
            // Only the case with another user's output is skipped without root. All others still
            // run.
            if (c.existing_of_other_user && !other)
                continue;  // needs root
            TempDir dir;
            const std::string input = dir.file("in.pdf");
            const std::string output = dir.file("out.pdf");
            testing::write_text_pdf(input);
            ::chmod(input.c_str(), c.input_mode);
            if (c.existing_mode) {
                write_pdf_saying(output, "older");
                ::chmod(output.c_str(), *c.existing_mode);
                if (c.existing_of_other_user) {
                    // The chown is asserted, so a failure stops the case before it could end up
                    // testing a file that is still our own.
                    ASSERT_EQ(::chown(output.c_str(), other->pw_uid, other->pw_gid), 0);
                }
            }
            const DriverRun run = run_driver(input, output, preset);
            ASSERT_TRUE(run.ok) << run.last_line;
            const struct stat st = status_of(output);
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits.
            EXPECT_EQ(st.st_mode & 07777, c.expected_mode);
            // A replaced file of another user keeps that user as owner. A new file belongs to this
            // process's user and group.
            EXPECT_EQ(st.st_uid, c.existing_of_other_user ? other->pw_uid : ::geteuid());
            EXPECT_EQ(st.st_gid, c.existing_of_other_user ? other->pw_gid : ::getegid());
            EXPECT_TRUE(qpdf_accepts(output));
        }
    }
}

TEST(OutputFiles, OnlyARegularFileOrALinkToOneIsWritten) {
    enum class Kind { fifo, device, folder, link_to_fifo, dangling_link, link_to_file };
    struct Case {
        const char* name;
        Kind kind;
        bool written;  // else refused before any work, left as it was
    };
    // A dangling link is written through, which creates its target. A link to a fifo is refused,
    // with the target's path named in the error.
    const Case cases[] = {
        {"fifo", Kind::fifo, false},
        {"device node", Kind::device, false},
        {"folder", Kind::folder, false},
        {"link to a fifo", Kind::link_to_fifo, false},
        {"dangling link", Kind::dangling_link, true},
        {"link to a file", Kind::link_to_file, true},
    };
    for (const Case& c : cases) {
        for (const char* preset : {"none", "balanced"}) {
            SCOPED_TRACE(std::string(c.name) + ", preset " + preset);
            TempDir dir;
            const std::string input = dir.file("in.pdf");
            testing::write_text_pdf(input);
            const std::string output = dir.file("out.pdf");
            // The links are relative (elsewhere/target.pdf), so they resolve from the output's own
            // folder.
            fs::create_directory(dir.path() / "elsewhere");
            const std::string target = dir.file("elsewhere/target.pdf");
            switch (c.kind) {
                case Kind::fifo:
                    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
                    break;
                case Kind::device:
                    // Making a character device node needs privilege, so without it `continue`
                    // skips that case.
                    if (::mknod(output.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
                        continue;  // no right to make device nodes here
                    break;
                case Kind::folder:
                    fs::create_directory(output);
                    break;
                case Kind::link_to_fifo:
                    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                    fs::create_symlink("elsewhere/target.pdf", output);
                    break;
                case Kind::dangling_link:
                    fs::create_symlink("elsewhere/target.pdf", output);
                    break;
                case Kind::link_to_file:
                    write_pdf_saying(target, "older");
                    fs::create_symlink("elsewhere/target.pdf", output);
                    break;
            }
            // The path itself must never be replaced. Its lstat type and inode are compared before
            // and after, so a write through a link has to land in the target.
            const struct stat before = status_of(output);
            const DriverRun run = run_driver(input, output, preset);
            const struct stat after = status_of(output);
            EXPECT_EQ(after.st_mode, before.st_mode);  // a link stays a link, a fifo a fifo
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (c.written) {
                ASSERT_TRUE(run.ok) << run.last_line;
                EXPECT_TRUE(fs::is_regular_file(target));
                EXPECT_TRUE(qpdf_accepts(target));
            } else {
                EXPECT_FALSE(run.ok);
                // For a link to a fifo the refusal names the resolved target, not the link. For
                // the other refused kinds it names the output path.
                const std::string refused = c.kind == Kind::link_to_fifo ? target : output;
                EXPECT_EQ(run.last_line,
                          "Cannot write output file: " + refused + " is not a regular file");
            }
            // Neither folder may keep a staged sibling, whether the run was refused or succeeded.
            EXPECT_TRUE(hidden_files(dir.path()).empty());
            EXPECT_TRUE(hidden_files(dir.path() / "elsewhere").empty());
        }
    }
}

// The environment the work folders are found through, restored when the object goes.
class TempEnvironment {
  public:
    // Both variables are saved before anything is set. A nullopt runtime unsets XDG_RUNTIME_DIR,
    // which sends the lookup to the per-user name under TMPDIR, as the second block of the test
    // shows.
    TempEnvironment(const std::optional<std::string>& runtime, const std::string& temp) {
        save("XDG_RUNTIME_DIR");
        save("TMPDIR");
        if (runtime)
            ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", temp.c_str(), 1);
    }
    // Restores each saved variable and unsets any that were unset before.
    ~TempEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `body` in a child process as the user.
void as_user(const passwd& user, void (*body)(const fs::path&), const fs::path& where) {
    // setgid comes before setuid, because once root is dropped the process could no longer change
    // its group. Either failure exits with status 1, which the assertion below reports.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0)
            ::_exit(1);
        body(where);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What another user leaves in the shared temporary folder before root runs: root's per-user
// name and the names every user shared before.
void plant_folders(const fs::path& temp) {
    // Mode 0755 leaves the planted folders readable by everyone but writable only by the user who
    // made them. The mkdir results are not checked; the caller checks the per-user name
    // afterwards.
    for (const char* name : {"velloma-0", "velloma-ocr", "velloma-ocr-pages", "velloma-updates"})
        ::mkdir((temp / name).c_str(), 0755);
}

TEST(WorkFolders, BelongToThisUserAloneWhateverOthersPlanted) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // the other user reaches the shared folder inside
    const fs::path shared = dir.path() / "tmp";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);  // as /tmp is
    const std::string uid = std::to_string(::geteuid());
    const fs::path per_user = shared / ("velloma-" + uid);

    // A work folder passes only if it is a directory owned by us with mode 0700, and its parent is
    // ours and closed to group and others (mode & 0077 == 0).
    auto expect_private = [&](const fs::path& folder) {
        const struct stat st = status_of(folder.string());
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const struct stat parent = status_of(folder.parent_path().string());
        EXPECT_EQ(parent.st_uid, ::geteuid());
        EXPECT_EQ(parent.st_mode & 0077, 0u);
    };

    {
        SCOPED_TRACE("the session's runtime folder");
        const fs::path runtime = dir.path() / "run";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        // A private runtime folder (0700) is used directly: the work folder is expected right
        // under it.
        TempEnvironment env(runtime.string(), shared.string());
        auto folder = platform::private_temp_folder("velloma-ocr");
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, runtime / "velloma-ocr");
        expect_private(*folder);
    }
    {
        SCOPED_TRACE("no runtime folder: the per-user name under the temporary folder");
        TempEnvironment env(std::nullopt, shared.string());
        auto folder = platform::private_temp_folder("velloma-updates");
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, per_user / "velloma-updates");
        expect_private(*folder);
        // The per-user folder is removed so the next block can plant a link under its name.
        fs::remove_all(per_user);
    }
    {
        SCOPED_TRACE("a runtime folder open to others, and a link planted at the per-user name");
        const fs::path open_runtime = dir.path() / "open-run";
        fs::create_directory(open_runtime);
        ::chmod(open_runtime.c_str(), 0777);
        fs::create_directory(dir.path() / "planted");
        // A directory link at the per-user name points into a folder we own. It must not be
        // followed.
        fs::create_directory_symlink(dir.path() / "planted", per_user);
        TempEnvironment env(open_runtime.string(), shared.string());
        auto folder = platform::private_temp_folder("velloma-ocr");
        ASSERT_TRUE(folder) << folder.error();
        // With the runtime folder open to everyone and the per-user name taken by a link, the work
        // folder lands two levels below the shared folder, under some other child of it, never
        // under the link.
        EXPECT_EQ(folder->parent_path().parent_path(), shared);
        EXPECT_NE(folder->parent_path(), per_user);
        expect_private(*folder);
        // An empty planted folder shows that nothing was created through the link.
        EXPECT_TRUE(fs::is_empty(dir.path() / "planted"));
        fs::remove(per_user);
    }
    const auto other = other_user();
    if (!other)
        GTEST_SKIP() << "folders of another user need root";
    {
        SCOPED_TRACE("another user's folders under every name");
        fs::remove_all(shared);
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        // The other user plants folders, our per-user name among them, before we look. The
        // assertion checks that the planting took effect.
        as_user(*other, plant_folders, shared);
        ASSERT_EQ(status_of(per_user.string()).st_uid, other->pw_uid);
        TempEnvironment env(std::nullopt, shared.string());
        std::set<fs::path> parents;
        // velloma-ocr is asked for twice, so the second call must find the replacement parent
        // again rather than make another one.
        for (const char* name :
             {"velloma-ocr", "velloma-ocr-pages", "velloma-updates", "velloma-ocr"}) {
            auto folder = platform::private_temp_folder(name);
            ASSERT_TRUE(folder) << folder.error();
            EXPECT_NE(folder->parent_path(), per_user);
            expect_private(*folder);
            parents.insert(folder->parent_path());
        }
        EXPECT_EQ(parents.size(), 1u);  // one folder in place of ours, found again each time
        // The OCR page folder must sit in a private parent as well.
        auto pages = OcrPagesFolder::create();
        ASSERT_TRUE(pages) << pages.error();
        expect_private(pages->path().parent_path());
    }
}

TEST(OutputFiles, SiblingsOfKilledRunsAreRemovedByTheNextWriteOneInUseStays) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    testing::write_text_pdf(input);
    const fs::path folder = dir.path() / "out";
    fs::create_directory(folder);
    const std::string output = (folder / "out.pdf").string();
    write_pdf_saying(output, "older");

    // What killed runs of another build left, with no lock on them.
    for (const char* random :
         {"0123456789abcdef0123456789abcdef", "ffffffffffffffffffffffffffffffff"})
        testing::write_file((folder / (".out.pdf." + std::string(random) + ".tmp")).string(), "x");
    // Records whether any run left a sibling behind. The final check needs at least one, or
    // nothing would show the cleanup at work.
    bool any_left = false;
    for (const char* preset : presets) {
        SCOPED_TRACE(preset);
        // A busy machine can let a quick copy finish before the kill lands: such a run left
        // nothing to find, so the test waits for three runs that were killed.
        int killed = 0;
        // Each preset gets up to 30 attempts to collect three killed runs.
        for (int attempt = 0; attempt < 30 && killed < 3; ++attempt) {
            const DriverRun run = run_driver(input, output, preset, folder);
            // A run must either finish or be killed by the signal. Any other end fails the case.
            ASSERT_TRUE(run.killed || run.ok) << run.last_line;
            killed += run.killed ? 1 : 0;
            // At most the last run's: a kill may also land after its rename.
            const std::size_t left = hidden_files(folder).size();
            EXPECT_LE(left, 1u);
            any_left = any_left || left == 1;
        }
        EXPECT_EQ(killed, 3);
    }
    EXPECT_TRUE(any_left);
    // A writer at work beside the same target, and a sibling of another file.
    auto in_use = platform::AtomicFile::create(output);
    // in_use holds a staged sibling of out.pdf. The final check expects it to survive, next to the
    // sibling of other.pdf.
    ASSERT_TRUE(in_use) << in_use.error();
    // This name follows the same pattern but belongs to other.pdf, so the cleanup must leave it
    // alone.
    const std::string other_target_sibling =
        ("." + std::string("other.pdf.") + std::string(32, 'a') + ".tmp");
    testing::write_file((folder / other_target_sibling).string(), "not ours to remove");

    const DriverRun run = run_driver(input, output, "balanced");
    ASSERT_TRUE(run.ok) << run.last_line;
    EXPECT_TRUE(qpdf_accepts(output));
    auto left = hidden_files(folder);
    std::sort(left.begin(), left.end());
    // After the last run only the in-use writer's staged file and other.pdf's sibling may remain.
    // The siblings planted for earlier builds and whatever the killed runs left must be gone.
    std::vector<std::string> expected = {fs::path(in_use->staged_path()).filename().string(),
                                         other_target_sibling};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST(OutputFiles, AnOutputNameThatIsNotUtf8GivesAResultLineThatIsJson) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    testing::write_text_pdf(input);
    for (const char* preset : {"none", "balanced"}) {
        SCOPED_TRACE(preset);
        // Each name mixes bytes that are not UTF-8 with the preset name, so each preset writes its
        // own file.
        const std::string output = dir.file(std::string("out-\xff\xfe-") + preset + ".pdf");
        const DriverRun run = run_driver(input, output, preset);
        ASSERT_TRUE(run.ok) << run.last_line;
        // The result line must parse as JSON even though the output name it reports is not UTF-8.
        auto parsed = json::parse(run.last_line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_TRUE(fs::is_regular_file(output));  // written under the name given
    }
}

// A text layer's worth of change to a one-page document.
void add_layer(QPDF& pdf) {
    // The first page's contents are replaced with a new stream holding only an empty text object,
    // enough to make the saved bytes differ from those read.
    auto page = pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0);
    page.replaceKey("/Contents",
                    pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "BT ET")));
}

TEST(OcrSave, ReplacesTheOutputOnlyWhileItIsTheFileThePassRead) {
    enum class Since { nothing, replaced_by_another_job, rewritten_in_place, touched };
    const std::pair<const char*, Since> cases[] = {
        {"nothing changed", Since::nothing},
        {"another job wrote its own file there", Since::replaced_by_another_job},
        {"rewritten in place", Since::rewritten_in_place},
        {"only its time changed", Since::touched},
    };
    for (const auto& [name, since] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string output = dir.file("out.pdf");
        write_pdf_saying(output, "job one");
        // This metadata, taken before the pass reads the file, is what save_ocr_document compares
        // against at save time.
        auto read = platform::file_metadata(output);
        ASSERT_TRUE(read);
        QPDF pdf;
        pdf.processFile(output.c_str());
        add_layer(pdf);

        switch (since) {
            case Since::nothing:
                break;
            case Since::replaced_by_another_job:
                write_pdf_saying(dir.file("other.pdf"), "job two");
                fs::rename(dir.file("other.pdf"), output);
                break;
            case Since::rewritten_in_place:
                write_pdf_saying(output, "job two, longer");
                break;
            case Since::touched: {
                // UTIME_OMIT leaves the access time alone, and the modification time is set to one
                // second after the epoch. Only the time changes, and that still counts as a
                // change.
                const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
                ::utimensat(AT_FDCWD, output.c_str(), times, 0);
                break;
            }
        }
        const std::string before = testing::read_file(output);
        auto saved = save_ocr_document(pdf, output, *read);
        // Only an unchanged file is replaced. In every other case the save fails with the fixed
        // message and the output's bytes stay as they were.
        if (since == Since::nothing) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_NE(testing::read_file(output), before);
            EXPECT_TRUE(qpdf_accepts(output));
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(),
                      "the output file was changed by another writer; it is left as it is");
            EXPECT_EQ(testing::read_file(output), before);
        }
        // No staged sibling is left behind, whether the save went through or was refused.
        EXPECT_TRUE(hidden_files(dir.path()).empty());
    }
}

}  // namespace
}  // namespace velloma
