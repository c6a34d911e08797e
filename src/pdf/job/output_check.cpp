#include "pdf/job/output_check.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <charconv>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/page_tree.h"
#include "pdf/qpdf_failure.h"

namespace velloma {

std::uint32_t page_tree_count(QPDF& pdf) {
    return page_tree_shape(pdf).pages;
}

namespace {

// One object stream's data and where its objects start in them.
struct ObjectStream {
    int number = 0;
    std::shared_ptr<Buffer> data;
    std::map<int, qpdf_offset_t> offsets;
};

// The header's integers, as written: only digits and white space before /First.
std::optional<std::vector<long long>> header_numbers(const Buffer& data, long long first) {
    const char* at = reinterpret_cast<const char*>(data.getBuffer());
    const char* end = at + first;
    std::vector<long long> numbers;
    while (at < end) {
        if (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t' || *at == '\f' || *at == '\0') {
            ++at;
            continue;
        }
        long long value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value < 0)
            return std::nullopt;
        numbers.push_back(value);
        at = next;
    }
    return numbers;
}

// The stream as QPDF reads one (/Type /ObjStm, /N pairs of object number and offset before
// /First); nothing when any of it is irregular, and QPDF then judges the stream itself.
std::optional<ObjectStream> read_object_stream(QPDF& pdf, int number) {
    QPDFObjectHandle stream = pdf.getObject(number, 0);
    if (!stream.isStream())
        return std::nullopt;
    QPDFObjectHandle dictionary = stream.getDict();
    QPDFObjectHandle count = dictionary.getKey("/N");
    QPDFObjectHandle first = dictionary.getKey("/First");
    if (!dictionary.getKey("/Type").isNameAndEquals("/ObjStm") || !count.isInteger() ||
        !first.isInteger())
        return std::nullopt;
    ObjectStream read{number, stream.getStreamData(qpdf_dl_specialized), {}};
    const long long start = first.getIntValue();
    if (start < 0 || static_cast<std::size_t>(start) > read.data->getSize())
        return std::nullopt;
    const auto numbers = header_numbers(*read.data, start);
    if (!numbers || count.getIntValue() < 0 ||
        numbers->size() != 2 * static_cast<std::size_t>(count.getIntValue()))
        return std::nullopt;
    // A number listed twice takes its last offset, and the stream itself none, as in QPDF.
    const auto size = static_cast<long long>(read.data->getSize());
    for (std::size_t i = 0; i < numbers->size(); i += 2) {
        const long long object = (*numbers)[i], offset = (*numbers)[i + 1];
        if (object > std::numeric_limits<int>::max() || offset > size - start)
            return std::nullopt;
        if (object != number)
            read.offsets[static_cast<int>(object)] = start + offset;
    }
    return read;
}

// Reads the catalog and the page-tree nodes and pages that sit in object streams one object
// at a time, and puts each in the document's place for it: QPDF would parse every object of
// every stream that holds one, most of them fonts, annotations and the like the walk never
// looks at. What cannot be read so is left to QPDF, which then reads it its own way.
class PageTreeReader {
  public:
    explicit PageTreeReader(QPDF& pdf) : pdf_(pdf), xref_(pdf.getXRefTable()) {}

    void read() {
        try {
            walk();
        } catch (...) {
            // What could not be read here, the walk meets in QPDF's own reading.
        }
    }

  private:
    void walk() {
        std::vector<QPDFObjectHandle> pending;
        auto enter = [&](QPDFObjectHandle value) {
            if (value.isIndirect()) {
                if (!seen_.insert(value.getObjGen()).second)
                    return;
                value = load(value.getObjGen());
            }
            if (value.isInitialized() && value.isDictionary())
                pending.push_back(value);
        };
        enter(pdf_.getTrailer().getKey("/Root"));
        if (pending.empty())
            return;
        QPDFObjectHandle catalog = pending.back();
        pending.pop_back();
        enter(catalog.getKey("/Pages"));
        while (!pending.empty()) {
            QPDFObjectHandle node = pending.back();
            pending.pop_back();
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (kids.isIndirect() || !kids.isArray())
                continue;
            const int items = kids.getArrayNItems();
            for (int i = 0; i < items; ++i)
                enter(kids.getArrayItem(i));
        }
    }

    // The object, read alone when it sits in an object stream; a null handle when it is
    // left to QPDF.
    QPDFObjectHandle load(QPDFObjGen id) {
        const auto entry = xref_.find(id);
        if (entry == xref_.end())
            return {};
        if (entry->second.getType() == 1)
            return pdf_.getObject(id);  // alone already
        if (entry->second.getType() != 2)
            return {};
        try {
            const ObjectStream* stream = object_stream(entry->second.getObjStreamNumber());
            if (!stream)
                return {};
            const auto offset = stream->offsets.find(id.getObj());
            if (offset == stream->offsets.end())
                return {};
            const std::string description = fmt::format("object {} 0", id.getObj());
            auto input = std::make_shared<BufferInputSource>(description, stream->data.get());
            input->seek(offset->second, SEEK_SET);
            QPDFTokenizer tokenizer;
            tokenizer.allowEOF();
            bool empty = false;
            QPDFObjectHandle value =
                QPDFObjectHandle::parse(input, description, tokenizer, empty, nullptr, &pdf_);
            if (empty || value.isIndirect())
                return {};
            pdf_.replaceObject(id, value);
            return value;
        } catch (...) {
            return {};
        }
    }

    // The last few streams read stay at hand: a node's kids mostly sit side by side.
    const ObjectStream* object_stream(int number) {
        for (const ObjectStream& stream : streams_)
            if (stream.number == number)
                return &stream;
        auto read = read_object_stream(pdf_, number);
        if (!read)
            return nullptr;
        if (streams_.size() == 16)
            streams_.pop_front();
        streams_.push_back(std::move(*read));
        return &streams_.back();
    }

    QPDF& pdf_;
    const std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::set<QPDFObjGen> seen_;
    std::deque<ObjectStream> streams_;
};

template <typename Open>
Status verify(Open open, std::uint32_t expected_pages) {
    std::uint32_t pages = 0;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        open(pdf);
        PageTreeReader(pdf).read();
        pages = page_tree_count(pdf);
    } catch (...) {
        return fail(output_unverified_text + current_qpdf_failure().text());
    }
    if (pages != expected_pages)
        return fail(fmt::format("{}it has {} pages instead of {}", output_unverified_text, pages,
                                expected_pages));
    return {};
}

}  // namespace

Status verify_written_pdf(const std::string& path, std::uint32_t expected_pages) {
    return verify([&](QPDF& pdf) { pdf.processFile(path.c_str()); }, expected_pages);
}

Status verify_pdf_bytes(std::string_view bytes, std::uint32_t expected_pages) {
    return verify(
        [&](QPDF& pdf) { pdf.processMemoryFile("written file", bytes.data(), bytes.size()); },
        expected_pages);
}

}  // namespace velloma
