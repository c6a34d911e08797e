/*
 * Tests file_sha256 on files in a fresh folder whose name holds a non-ASCII letter: known digests
 * for an empty file, a short file with a Cyrillic name and a large file, an error text for a
 * missing file, and refusal of a symbolic link.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/file_digest.h"

// Portable, so the Windows build runs it too.
namespace velloma::platform {
namespace {

namespace fs = std::filesystem;

class FileDigest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        // The random number keeps concurrent runs from sharing a folder, and the ü puts a
        // non-ASCII character into every path the digest opens.
        folder_ =
            fs::temp_directory_path() /
            (u8"velloma-digest-ü-" +
             std::u8string(reinterpret_cast<const char8_t*>(std::to_string(device()).c_str())));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path written(const std::u8string& name, const std::string& bytes) const {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path folder_;
};

TEST_F(FileDigest, IsTheSha256OfTheWholeFileInLowerCaseHex) {
    // 2621441 is one byte more than 2.5 MiB (2621440); filling with i % 251, a prime, keeps the
    // pattern from lining up with any power-of-two boundary.
    std::string pieces(2621441, '\0');  // more than two reading pieces
    for (std::size_t i = 0; i < pieces.size(); ++i)
        pieces[i] = static_cast<char>(i % 251);
    const std::tuple<std::u8string, std::string, std::string> cases[] = {
        {u8"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {u8"установщик.exe", "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {u8"large", pieces, "89a59fd7041b7afb4c5295e206b725b2c6a457cf20e84cd66f7004ae2846177d"},
    };
    for (const auto& [name, bytes, digest] : cases) {
        auto got = file_sha256(written(name, bytes));
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, digest);
    }
}

TEST_F(FileDigest, AMissingFileFailsWithTheSystemsText) {
    auto got = file_sha256(folder_ / u8"нет.exe");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().empty());
}

// A link planted where the download lay vouches for another file: never followed.
TEST_F(FileDigest, RefusesALinkAtTheName) {
    const fs::path file = written(u8"real.exe", "abc");
    std::error_code ec;
    fs::create_symlink(file, folder_ / u8"link.exe", ec);
    // Making links can need rights a system does not grant, so the test skips instead of failing
    // when no link appears.
    if (ec || !fs::is_symlink(fs::symlink_status(folder_ / u8"link.exe", ec)))
        GTEST_SKIP() << "no file links here";
    auto got = file_sha256(folder_ / u8"link.exe");
    // If the check fails, got holds a digest, so printing *got shows what the link was hashed to.
    EXPECT_FALSE(got) << *got;
}

}  // namespace
}  // namespace velloma::platform
