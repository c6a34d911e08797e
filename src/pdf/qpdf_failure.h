#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>

namespace velloma {

// A QPDF failure as the passes report it: the code's name, QPDF's bare message, the position.
struct QpdfFailure {
    std::string code;  // "DamagedPdf", "SystemError", ...
    std::optional<std::string> detail;
    std::uint64_t position = 0;

    // "DamagedPdf: xref not found" (nothing after the blank when there is no detail).
    std::string text() const;
};

// Maps the exception in flight (call only inside a catch block): QPDFExc by its code, a
// std::runtime_error as a system error, any other exception as an internal error.
QpdfFailure current_qpdf_failure();

// True when the exception in flight is QPDF refusing a password.
bool current_failure_is_password();

// True when the document that just failed to load (call inside the catch block) is encrypted:
// QPDF refused the password, or the trailer it read before giving up names an Encrypt
// dictionary it cannot open (a public-key handler, an unknown V or R). Nothing is decrypted.
bool failed_load_is_encrypted(QPDF& pdf);

inline constexpr const char* null_in_path_detail = "Unexpected null code in the string parameter";

}  // namespace velloma
