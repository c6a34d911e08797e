/*
 * Builds a PDF from nothing in which each page draws one full-page JPEG image XObject. add_page
 * creates the image stream, its content stream and the page dictionary, and appends the page to a
 * kids array held apart from the pages tree. complete then attaches that array and the count, so
 * every add_page call must come before it and before the document is written. When a spill file
 * exists, SpilledImages keeps each JPEG there, keyed by the image's object id, and hands it to
 * QPDF's writer only as each image is written.
 */
#include "pdf/raster/rasterised_pdf.h"

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/spill_file.h"

namespace velloma {

// Image data held in the spill file, handed to QPDF's writer when it writes each image.
class SpilledImages : public QPDFObjectHandle::StreamDataProvider {
  public:
    explicit SpilledImages(platform::SpillFile file) : file_(std::move(file)) {}

    // False when the bytes could not be written: the caller keeps them in memory then.
    bool hold(QPDFObjGen image, std::span<const std::uint8_t> bytes) {
        // append gives the offset where the bytes begin; the extent recorded under the object id
        // is how provideStreamData finds them again.
        auto start = file_.append(bytes);
        if (!start)
            return false;
        extents_[image] = {*start, bytes.size()};
        return true;
    }

    // QPDF calls this while writing the image; the data is read back in pieces of at most
    // chunk_bytes, so a 2.5 MiB JPEG goes out as 1, 1 and 0.5 MiB reads through one buffer.
    void provideStreamData(QPDFObjGen const& image, Pipeline* pipeline) override {
        auto found = extents_.find(image);
        if (found == extents_.end())
            throw std::runtime_error("image data missing from the temporary file");
        const auto [start, size] = found->second;
        // The buffer is only as large as the image needs; for an empty image the loop never runs,
        // but the pipeline is still finished.
        std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(size, chunk_bytes));
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = std::min<std::uint64_t>(size - done, chunk.size());
            if (auto read = file_.read(start + done, std::span(chunk.data(), n)); !read)
                throw std::runtime_error("cannot read image data back: " + read.error());
            pipeline->write(chunk.data(), n);
            done += n;
        }
        pipeline->finish();
    }

  private:
    static constexpr std::uint64_t chunk_bytes = 1 << 20;
    struct Extent {
        std::uint64_t start, size;
    };
    platform::SpillFile file_;
    std::map<QPDFObjGen, Extent> extents_;
};

// With fixed format and no precision, to_chars writes the shortest text that reads back as the
// same float, so 612.0f gives "612"; a failed conversion gives "0".
std::string pdf_number_text(float value) {
    std::array<char, 64> text{};
    auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc())
        return "0";
    return std::string(text.data(), end);
}

// The cm operator scales the image's unit square to the page, e.g. "q 612 0 0 792 0 0 cm /Img Do
// Q" for a Letter page.
std::string rasterised_page_content(float width_points, float height_points) {
    return fmt::format("q {} 0 0 {} 0 0 cm /Img Do Q", pdf_number_text(width_points),
                       pdf_number_text(height_points));
}

RasterisedPdf::RasterisedPdf() {
    pdf_.emptyPDF();
    pdf_.setSuppressWarnings(true);
    pages_ = pdf_.getRoot().getKey("/Pages");
    kids_ = QPDFObjectHandle::newArray();
    // Without a spill file, spilled_ stays null and add_page keeps every JPEG in a memory buffer.
    if (auto file = platform::SpillFile::create())
        spilled_ = std::make_shared<SpilledImages>(std::move(*file));
}

RasterisedPdf::~RasterisedPdf() = default;

void RasterisedPdf::add_page(const RasterisedPage& page) {
    auto image = pdf_.newStream();
    // The JPEG bytes are stored as they are, under /DCTDecode with no decode parameters; when hold
    // fails, the else branch keeps them in memory instead.
    if (spilled_ && spilled_->hold(image.getObjGen(), page.jpeg)) {
        image.replaceStreamData(spilled_, QPDFObjectHandle::newName("/DCTDecode"),
                                QPDFObjectHandle::newNull());
    } else {
        auto jpeg = std::make_shared<Buffer>(page.jpeg.size());
        // memcpy is skipped for an empty JPEG, whose data pointer may be null.
        if (!page.jpeg.empty())
            std::memcpy(jpeg->getBuffer(), page.jpeg.data(), page.jpeg.size());
        image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                                QPDFObjectHandle::newNull());
    }
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width_pixels));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height_pixels));
    dict.replaceKey("/ColorSpace",
                    QPDFObjectHandle::newName(page.gray ? "/DeviceGray" : "/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

    auto content = pdf_.newStream(rasterised_page_content(page.width_points, page.height_points));

    // The box holds the reported floats as written in the content, not as widened doubles.
    auto media_box = QPDFObjectHandle::newArray();
    media_box.appendItem(QPDFObjectHandle::newInteger(0));
    media_box.appendItem(QPDFObjectHandle::newInteger(0));
    media_box.appendItem(QPDFObjectHandle::newReal(pdf_number_text(page.width_points)));
    media_box.appendItem(QPDFObjectHandle::newReal(pdf_number_text(page.height_points)));

    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Img", image);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    auto dict_page = QPDFObjectHandle::newDictionary();
    dict_page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    dict_page.replaceKey("/Parent", pages_);
    dict_page.replaceKey("/MediaBox", media_box);
    dict_page.replaceKey("/Resources", resources);
    dict_page.replaceKey("/Contents", content);
    // The page refers to pages_ as its parent now, but pages_ has no /Kids until complete runs.
    kids_.appendItem(pdf_.makeIndirectObject(dict_page));
    ++page_count_;
}

// Replaces /Kids and /Count in one step from the pages added so far; QPDF's exception text becomes
// the error.
Status RasterisedPdf::complete() {
    try {
        pages_.replaceKey("/Kids", kids_);
        pages_.replaceKey("/Count", QPDFObjectHandle::newInteger(page_count_));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return {};
}

}  // namespace velloma
