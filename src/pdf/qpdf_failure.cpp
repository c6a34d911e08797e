/*
 * Turns the exception being handled into a QpdfFailure, and tells whether a failed load came from
 * encryption. Each helper rethrows the in-flight exception with a bare `throw;` and sorts it by
 * the order of its catch clauses, so it must run inside a catch block; a bare throw with no active
 * exception calls std::terminate.
 */
#include "pdf/qpdf_failure.h"

#include <qpdf/QPDFExc.hh>

#include <exception>
#include <stdexcept>

namespace velloma {

namespace {

const char* code_name(qpdf_error_code_e code) {
    switch (code) {
        case qpdf_e_internal:
            return "InternalError";
        case qpdf_e_system:
            return "SystemError";
        case qpdf_e_unsupported:
            return "Unsupported";
        case qpdf_e_password:
            return "InvalidPassword";
        case qpdf_e_damaged_pdf:
            return "DamagedPdf";
        case qpdf_e_pages:
            return "PagesError";
        case qpdf_e_object:
            return "ObjectError";
        // Any code not listed here, including a future one, gets the name "Unknown".
        default:
            return "Unknown";
    }
}

}  // namespace

std::string QpdfFailure::text() const {
    // Without a detail the text ends in a colon and a blank, as in "InternalError: ".
    return code + ": " + detail.value_or("");
}

QpdfFailure current_qpdf_failure() {
    try {
        throw;
    } catch (const QPDFExc& e) {
        return {code_name(e.getErrorCode()), e.getMessageDetail(),
                static_cast<std::uint64_t>(e.getFilePosition())};
    } catch (const std::runtime_error& e) {
        // Exceptions other than QPDFExc carry no file position, so it is 0.
        return {"SystemError", std::string(e.what()), 0};
    } catch (const std::exception& e) {
        return {"InternalError", std::string(e.what()), 0};
    } catch (...) {
        return {"InternalError", std::nullopt, 0};
    }
}

bool current_failure_is_password() {
    try {
        throw;
    } catch (const QPDFExc& e) {
        return e.getErrorCode() == qpdf_e_password;
    } catch (...) {
        return false;
    }
}

bool failed_load_is_encrypted(QPDF& pdf) {
    if (current_failure_is_password())
        return true;
    // Reading the trailer of a document that failed halfway may throw again; that case answers not
    // encrypted.
    try {
        // A key whose value is a dangling reference reads as absent, as for files that load.
        QPDFObjectHandle trailer = pdf.getTrailer();
        return trailer.isDictionary() && trailer.hasKey("/Encrypt");
    } catch (...) {
        return false;
    }
}

}  // namespace velloma
