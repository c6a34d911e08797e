/*
 * Reads a PDF fully into memory, parses it once with QPDF, and derives the figures of a
 * ProbeResult: size, name, page count, encryption, image count and the share of lossy images,
 * linearisation, object streams, a guess at earlier optimisation, and the number of pages with
 * text. The later passes walk the cross-reference table's objects and the page list from
 * page_tree_pages. The classifying helpers treat values stored as references as absent, so those
 * references are not followed. A load that fails because of encryption still returns a result,
 * marked encrypted.
 */
#include "pdf/probe/probe.h"

#include <qpdf/QPDF.hh>

#include <array>

#include "common/utf8.h"
#include "pdf/content/page_tree.h"
#include "pdf/qpdf_failure.h"
#include "platform/file_metadata.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace {

// Names are listed without the leading slash that QPDF keeps on name objects.
constexpr std::array<std::string_view, 5> lossy_filters = {"DCTDecode", "DCT", "JPXDecode", "JPX",
                                                           "JBIG2Decode"};
// The comparison is strict: with 20 images, 18 lossy (0.9) passes, but 17 lossy (0.85) does not.
constexpr float optimised_threshold = 0.85f;
// Only the first eight ids in ascending (number, generation) order are checked for /Linearized.
constexpr std::size_t linearisation_window = 8;
constexpr const char* unknown_file_name = "unknown.pdf";

// A dictionary value as stored: a reference counts as absent.
QPDFObjectHandle stored(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    if (value.isIndirect())
        return QPDFObjectHandle::newNull();
    return value;
}

bool stored_name_is(QPDFObjectHandle dict, const char* key, const char* name) {
    return stored(dict, key).isNameAndEquals(name);
}

// /Subtype must be a direct /Image; a missing /Type is accepted, while a present one must be a
// direct /XObject.
bool is_image_stream(QPDFObjectHandle dict) {
    if (!stored_name_is(dict, "/Subtype", "/Image"))
        return false;
    QPDFObjectHandle type = dict.getKey("/Type");
    if (type.isNull())
        return true;
    return !type.isIndirect() && type.isNameAndEquals("/XObject");
}

bool lossy_name(QPDFObjectHandle value) {
    if (value.isIndirect() || !value.isName())
        return false;
    std::string name = value.getName();
    // QPDF returns names with their slash, as in "/DCTDecode", so the first character is dropped
    // before the lookup.
    return is_lossy_image_filter(std::string_view(name).substr(1));
}

// A filter array counts as lossy if any element is, so [/FlateDecode /DCTDecode] is lossy; a
// filter that is neither a name nor an array is not.
bool image_is_lossy(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = stored(dict, "/Filter");
    if (filter.isName())
        return lossy_name(filter);
    if (filter.isArray()) {
        for (auto& element : filter.getArrayAsVector()) {
            if (lossy_name(element))
                return true;
        }
    }
    return false;
}

bool has_linearized_key(QPDFObjectHandle object) {
    if (object.isStream())
        return object.getDict().hasKey("/Linearized");
    return object.isDictionary() && object.hasKey("/Linearized");
}

// The objects of the cross-reference table in ascending (number, generation) order; unlike
// getAllObjects this invents nothing for dangling references.
std::vector<QPDFObjGen> object_ids(QPDF& pdf) {
    std::vector<QPDFObjGen> ids;
    for (const auto& [id, entry] : pdf.getXRefTable())
        ids.push_back(id);
    return ids;
}

}  // namespace

// The match is exact and case-sensitive: "dctdecode" is not lossy.
bool is_lossy_image_filter(std::string_view name) {
    for (auto f : lossy_filters) {
        if (f == name)
            return true;
    }
    return false;
}

std::string probe_file_name(std::string_view path) {
    std::string_view last;
    bool has_last = false;
    std::size_t start = 0;
    // The condition `<=` also visits the part after the last separator, even an empty one; for
    // "x//y" the parts are "x", "" and "y", and the empty part is skipped, giving "y".
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !platform::is_path_separator(path[end]))
            ++end;
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            has_last = true;
        }
        start = end + 1;
    }
    if (!has_last || last == ".." || !is_valid_utf8(last))
        return unknown_file_name;
    return std::string(last);
}

Result<ProbeResult> probe_document(const std::string& path) {
    auto metadata = platform::file_metadata(path);
    if (!metadata)
        return fail("Cannot read file: " + metadata.error());

    ProbeResult result;
    result.fileSize = metadata->length;
    result.filePath = path;
    result.fileName = probe_file_name(path);

    auto bytes = platform::read_whole_file(path);
    if (!bytes)
        return fail("Failed to open PDF: " + bytes.error());

    QPDF pdf;
    try {
        pdf.setSuppressWarnings(true);
        // QPDF reads from this buffer for as long as pdf is in use; `bytes` is declared before
        // pdf, so it outlives the parse.
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size(), nullptr);
    } catch (...) {
        // Without the password, or with an encryption QPDF cannot open, only the trailer
        // could be read: report the file as encrypted so the interface can say so, rather
        // than as unreadable.
        if (failed_load_is_encrypted(pdf)) {
            // The result returned here has only size, path, name and the encrypted flag set; every
            // count keeps its default.
            result.isEncrypted = true;
            return result;
        }
        return fail("Failed to open PDF: " + current_qpdf_failure().text());
    }

    auto walked = page_tree_pages(pdf);
    if (!walked)
        return fail("Failed to open PDF: " + walked.error());
    try {
        const std::vector<QPDFObjectHandle>& pages = walked->pages;
        result.pageCount = static_cast<std::uint32_t>(pages.size());
        // A file that opened is still reported as encrypted whenever its trailer names /Encrypt.
        result.isEncrypted = pdf.getTrailer().hasKey("/Encrypt");

        // The ids are collected once and reused by the image, linearisation and object-stream
        // passes.
        const std::vector<QPDFObjGen> ids = object_ids(pdf);
        std::uint32_t images = 0, lossy = 0;
        bool object_stream_seen = false;
        for (const QPDFObjGen& id : ids) {
            QPDFObjectHandle object = pdf.getObject(id);
            if (!object.isStream())
                continue;
            QPDFObjectHandle dict = object.getDict();
            if (is_image_stream(dict)) {
                ++images;
                if (image_is_lossy(dict))
                    ++lossy;
            }
            // Object streams are noticed in the same pass as images, which spares a second walk in
            // the common case.
            if (stored_name_is(dict, "/Type", "/ObjStm"))
                object_stream_seen = true;
        }
        result.imageCount = images;
        result.lossyImageRatio =
            images == 0 ? 0.0f : static_cast<float>(lossy) / static_cast<float>(images);

        for (std::size_t i = 0; i < ids.size() && i < linearisation_window; ++i) {
            if (has_linearized_key(pdf.getObject(ids[i]))) {
                result.isLinearized = true;
                break;
            }
        }

        result.usesObjectStreams = object_stream_seen;
        // A cross-reference stream also sets usesObjectStreams, but it is searched for only when
        // no /ObjStm was found.
        if (!object_stream_seen) {
            for (const QPDFObjGen& id : ids) {
                QPDFObjectHandle object = pdf.getObject(id);
                if (object.isStream() && stored_name_is(object.getDict(), "/Type", "/XRef")) {
                    result.usesObjectStreams = true;
                    break;
                }
            }
        }

        // With object streams and 10 images of which 9 are lossy (0.9), the result is true; a
        // linearised file with no images is also true; a file with neither structure is always
        // false.
        result.likelyOptimized = (result.usesObjectStreams || result.isLinearized) &&
                                 (images == 0 || result.lossyImageRatio > optimised_threshold);

        std::uint32_t text_pages = 0;
        // One PageTextTest serves all pages, and each page with text adds one to the count.
        PageTextTest text_test;
        for (const auto& page : pages) {
            if (text_test.page_has_text(page))
                ++text_pages;
        }
        result.textPageCount = text_pages;
    } catch (...) {
        return fail("Failed to open PDF: " + current_qpdf_failure().text());
    }
    return result;
}

Result<ProbeResult> probe_blocking_task(std::string path) {
    return probe_document(path);
}

}  // namespace velloma
