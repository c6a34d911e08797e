/*
 * Computes a file's SHA-256 with the system's CNG provider and answers it as 64 lowercase
 * hexadecimal characters. The file is read in 1 MiB pieces after a check that it is not itself a
 * link. The owners of file, provider and hash are destroyed in reverse order, so the hash goes
 * before its provider and the file is closed last.
 */
#include <windows.h>

#include <bcrypt.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "platform/file_digest.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

constexpr DWORD piece_size = 1 << 20;
constexpr std::size_t sha256_size = 32;

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE algorithm) const {
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

struct HashDestroyer {
    void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};

std::string hashing_failure(NTSTATUS status) {
    return fmt::format("SHA-256 failed: status {:#010x}", static_cast<unsigned long>(status));
}

}  // namespace

Result<std::string> file_sha256(const std::filesystem::path& path) {
    // Opened as itself: a link or junction planted at the name is not followed.
    const HANDLE opened =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return fail(windows::last_error_text());
    const std::unique_ptr<void, HandleCloser> file(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened, &info))
        return fail(windows::last_error_text());
    // The open did not follow a reparse point, so one found here is the link itself, which is
    // refused rather than hashed.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(utf8_from_path(path) + " is a link");

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // Any nonzero status counts as failure and is shown in hexadecimal by hashing_failure.
    if (const NTSTATUS status =
            ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        status != 0)
        return fail(hashing_failure(status));
    const std::unique_ptr<void, AlgorithmCloser> algorithm_owner(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (const NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
        status != 0)
        return fail(hashing_failure(status));
    const std::unique_ptr<void, HashDestroyer> hash_owner(hash);

    std::vector<UCHAR> buffer(piece_size);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(opened, buffer.data(), piece_size, &got, nullptr))
            return fail(windows::last_error_text());
        // A successful read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        if (const NTSTATUS status = ::BCryptHashData(hash, buffer.data(), got, 0); status != 0)
            return fail(hashing_failure(status));
    }
    UCHAR digest[sha256_size];
    if (const NTSTATUS status = ::BCryptFinishHash(hash, digest, sizeof digest, 0); status != 0)
        return fail(hashing_failure(status));
    std::string hex;
    // Two digits per byte, so the 32-byte digest becomes 64 characters.
    for (const UCHAR byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

}  // namespace velloma::platform
