#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {

// BT with white space (or the data's edge) on both sides, or Tj/TJ followed by white space or
// the end. Bytes are matched as they are, strings and comments included.
bool content_has_text_ops(std::string_view data);

// The same test over data that arrive in pieces: the answer does not depend on where the
// pieces are cut.
class TextOperatorScan {
  public:
    bool feed(std::span<const std::uint8_t> piece);  // true once an operator is seen
    bool finish();                                   // the answer, with the end of the data

  private:
    std::string carry_;  // the last bytes seen, whose operators may go on in the next piece
    std::uint64_t seen_ = 0;
    bool found_ = false;
};

// The ids of the array elements that are references, in array order.
std::vector<QPDFObjGen> collect_reference_ids(const std::vector<QPDFObjectHandle>& elements);

// Decoded bytes read from one content stream at most: past them the stream counts as
// holding no text, so a Flate bomb costs a bounded time and no memory.
inline constexpr std::uint64_t text_scan_stream_limit = std::uint64_t{128} << 20;
// Decoded bytes read for one document at most; later streams are judged on their stored
// bytes.
inline constexpr std::uint64_t text_scan_document_limit = std::uint64_t{2} << 30;

// The page text test for the pages of one document. A page has text when a stream its
// Contents names (a reference, an array of references, or a reference to such an array), or
// a Form XObject of its resources (nested forms included), holds a text operator. Each
// stream's verdict is remembered by object id, so streams shared by many pages are read once.
class PageTextTest {
  public:
    explicit PageTextTest(std::uint64_t stream_limit = text_scan_stream_limit,
                          std::uint64_t document_limit = text_scan_document_limit)
        : stream_limit_(stream_limit), document_limit_(document_limit) {}

    bool page_has_text(QPDFObjectHandle page);

  private:
    bool stream_has_text(QPDFObjectHandle stream);
    // The forms of some resources, nested ones included: text found, or else whether the
    // walk saw every form (none cut short by a cycle or the nesting limit).
    struct FormsVerdict {
        bool text = false;
        bool exact = true;
    };
    FormsVerdict forms_have_text(QPDFObjectHandle resources, std::set<QPDFObjGen>& seen_forms,
                                 int depth);

    std::uint64_t stream_limit_, document_limit_;
    std::map<QPDFObjGen, bool> verdicts_;
    std::set<QPDFObjGen> text_free_;  // forms and shared resources, walked exactly
    std::uint64_t decoded_ = 0;
};

// Forms nested deeper than this are not looked into (the walk recurses).
inline constexpr int form_nesting_limit = 64;

// One page on its own.
bool page_has_text(QPDFObjectHandle page);

}  // namespace velloma
