/*
 * Decides whether a page draws text by scanning its content streams, and the Form XObjects its
 * resources reach, for the BT, Tj or TJ operators. TextOperatorScan applies the same byte test to
 * decoded pieces, carrying the last three bytes of each window into the next one. PageTextTest
 * remembers a verdict for each stream and the forms found free of text, and caps the decoded bytes
 * per stream and per document.
 */
#include "pdf/content/page_text.h"

#include <algorithm>
#include <optional>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/content/stream_reads.h"

namespace velloma {
namespace {

bool is_white(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Operators starting at k = first..n-2 of d; d[first - 1] is context only. The data start
// at d[0] when starts_data, and end at d[n - 1] when ends_data.
bool scan(std::string_view d, std::size_t first, bool starts_data, bool ends_data) {
    const std::size_t n = d.size();
    // Each operator fills positions k and k+1; one that ends the data counts only when ends_data
    // says nothing follows, so "x Tj" with ends_data false finds nothing.
    for (std::size_t k = first; k + 1 < n; ++k) {
        const bool end_ok = k + 2 < n ? is_white(d[k + 2]) : ends_data;
        if (!end_ok)
            continue;
        // BT also needs white space or the data start before it, so "xBT " does not match; Tj and
        // TJ have no check before them.
        if (d[k] == 'B' && d[k + 1] == 'T' && (k == 0 ? starts_data : is_white(d[k - 1])))
            return true;
        if (d[k] == 'T' && (d[k + 1] == 'j' || d[k + 1] == 'J'))
            return true;
    }
    return false;
}

// Resources of the page, inherited ones included.
QPDFObjectHandle page_resources(QPDFObjectHandle page) {
    try {
        return QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    } catch (...) {
        return QPDFObjectHandle::newNull();
    }
}

// Only indirect entries are kept; a Contents that is neither an array nor a reference yields no
// streams.
std::vector<QPDFObjectHandle> contents_streams(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray()) {
        for (QPDFObjectHandle element : contents.getArrayAsVector())
            if (element.isIndirect())
                streams.push_back(element);
    } else if (contents.isIndirect()) {
        streams.push_back(contents);
    }
    return streams;
}

}  // namespace

bool content_has_text_ops(std::string_view d) {
    return scan(d, 0, true, true);
}

bool TextOperatorScan::feed(std::span<const std::uint8_t> piece) {
    if (found_ || piece.empty())
        return found_;
    // Positions before the carry's second byte were tested with their following bytes
    // already; the carry's first byte is context for a BT at the second.
    const bool starts_data = seen_ == 0;
    std::string window = carry_;
    window.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    found_ = scan(window, starts_data ? 0 : 1, starts_data, false);
    seen_ += piece.size();
    // Three bytes are kept: the two positions not yet tested because no byte followed them, plus
    // the byte before them that a BT needs as context.
    const std::size_t keep = std::min<std::size_t>(3, window.size());
    carry_ = window.substr(window.size() - keep);
    return found_;
}

bool TextOperatorScan::finish() {
    if (found_)
        return true;
    // Holds when every byte seen is still in the carry; e.g. the single piece "x Tj" leaves carry
    // " Tj" with seen 4, so the scan starts at 1 and, with the end now known, finds Tj.
    const bool starts_data = seen_ == carry_.size();
    found_ = scan(carry_, starts_data ? 0 : 1, starts_data, true);
    return found_;
}

std::vector<QPDFObjGen> collect_reference_ids(const std::vector<QPDFObjectHandle>& elements) {
    std::vector<QPDFObjGen> ids;
    for (const auto& e : elements)
        if (e.isIndirect())
            ids.push_back(e.getObjGen());
    return ids;
}

bool PageTextTest::stream_has_text(QPDFObjectHandle stream) {
    const QPDFObjGen id = stream.getObjGen();
    if (auto known = verdicts_.find(id); known != verdicts_.end())
        return known->second;
    bool text = false;
    // The document budget left, never below zero; once it is spent the stream is judged on its
    // stored bytes. With 10 bytes left, the read is capped at 10, so a longer stream ends as too
    // long and counts as no text.
    const std::uint64_t left = document_limit_ - std::min(decoded_, document_limit_);
    TextOperatorScan decoded;
    std::uint64_t read = 0;
    // The callback asks to go on only while no operator has been seen, so a stopped read means one
    // was found.
    const StreamRead outcome = left == 0
                                   ? StreamRead::undecodable
                                   : read_decoded_stream(stream, std::min(left, stream_limit_),
                                                         [&](std::span<const std::uint8_t> piece) {
                                                             read += piece.size();
                                                             return !decoded.feed(piece);
                                                         });
    // Bytes actually decoded count against the budget, including those of streams that end too
    // long or stop early.
    decoded_ += read;
    switch (outcome) {
        case StreamRead::stopped:
            text = true;
            break;
        case StreamRead::complete:
            text = decoded.finish();
            break;
        case StreamRead::too_long:
            text = false;
            break;
        // The stored bytes are scanned whole; failing to get them counts as no text.
        case StreamRead::undecodable:
            try {
                const auto raw = stream.getRawStreamData();
                text = content_has_text_ops(std::string_view(
                    reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
            } catch (...) {
                text = false;
            }
            break;
    }
    verdicts_.emplace(id, text);
    return text;
}

PageTextTest::FormsVerdict PageTextTest::forms_have_text(QPDFObjectHandle resources,
                                                         std::set<QPDFObjGen>& seen_forms,
                                                         int depth) {
    // Past the limit the answer is no text but not exact, so nothing above this point is
    // remembered as text-free.
    if (depth > form_nesting_limit)
        return {false, false};
    if (!resources.isDictionary())
        return {};
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return {};
    // Forms, and resources that pages or forms share, found free of text are remembered, so
    // that each is walked once. A text-free walk answers the same at any depth.
    std::optional<QPDFObjGen> shared;
    // The XObject dictionary's id is the preferred memo key, else the resources' own id; when both
    // are direct, nothing is remembered.
    if (xobjects.isIndirect())
        shared = xobjects.getObjGen();
    else if (resources.isIndirect())
        shared = resources.getObjGen();
    if (shared && text_free_.contains(*shared))
        return {};
    FormsVerdict verdict;
    for (const std::string& name : xobjects.getKeys()) {
        QPDFObjectHandle form = xobjects.getKey(name);
        // Only indirect streams whose Subtype is Form are walked; images and other entries are
        // skipped.
        if (!form.isIndirect() || !form.isStream())
            continue;
        QPDFObjectHandle dictionary = form.getDict();
        if (!dictionary.getKey("/Subtype").isNameAndEquals("/Form"))
            continue;
        const QPDFObjGen id = form.getObjGen();
        if (text_free_.contains(id))
            continue;
        // Each form is looked at once per page: a form that contains itself costs one visit,
        // and what depends on it is not remembered.
        if (!seen_forms.insert(id).second) {
            verdict.exact = false;
            continue;
        }
        if (stream_has_text(form))
            return {true, false};
        const FormsVerdict nested =
            forms_have_text(dictionary.getKey("/Resources"), seen_forms, depth + 1);
        if (nested.text)
            return nested;
        if (nested.exact)
            text_free_.insert(id);
        verdict.exact = verdict.exact && nested.exact;
    }
    if (shared && verdict.exact)
        text_free_.insert(*shared);
    return verdict;
}

bool PageTextTest::page_has_text(QPDFObjectHandle page) {
    if (!page.isDictionary())
        return false;
    for (QPDFObjectHandle stream : contents_streams(page))
        if (stream.isStream() && stream_has_text(stream))
            return true;
    std::set<QPDFObjGen> seen_forms;
    // A fresh seen set for each page, so a form shared by two pages is not taken as a cycle on the
    // second page.
    return forms_have_text(page_resources(page), seen_forms, 0).text;
}

// Uses a fresh PageTextTest, so nothing is remembered between calls.
bool page_has_text(QPDFObjectHandle page) {
    PageTextTest test;
    return test.page_has_text(page);
}

}  // namespace velloma
