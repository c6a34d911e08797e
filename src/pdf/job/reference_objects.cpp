/*
 * Finds uncompressed objects whose whole text is one reference, which QPDF took as an integer, and
 * replaces each with a direct copy of what its reference chain reaches. ObjectText scans the file
 * bytes from an xref offset with a cursor that skips white space and % comments.
 * mend_reference_objects first collects every such alias, then resolves chains through the
 * collected map.
 */
#include "pdf/job/reference_objects.h"

#include <map>
#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {
namespace {

bool is_white(char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Reads "N G obj A B R endobj" at `at`; answers (A, B) when the object is nothing else.
class ObjectText {
  public:
    ObjectText(std::string_view file, std::size_t at) : file_(file), at_(at) {}

    std::optional<QPDFObjGen> reference_value() {
        // The "N G obj" header is only checked for shape, not matched against the xref id.
        if (!number() || !number() || !word("obj"))
            return std::nullopt;
        const auto object = number();
        const auto generation = number();
        if (!object || !generation || !word("R") || !word("endobj"))
            return std::nullopt;
        return QPDFObjGen(static_cast<int>(*object), static_cast<int>(*generation));
    }

  private:
    void skip_white() {
        while (at_ < file_.size()) {
            if (is_white(file_[at_])) {
                ++at_;
            } else if (file_[at_] == '%') {
                while (at_ < file_.size() && file_[at_] != '\n' && file_[at_] != '\r')
                    ++at_;
            } else {
                break;
            }
        }
    }
    std::optional<long long> number() {
        skip_white();
        long long value = 0;
        const std::size_t start = at_;
        // At most ten digits are read, so value stays below 10^10 and cannot overflow.
        while (at_ < file_.size() && file_[at_] >= '0' && file_[at_] <= '9' && at_ - start < 10)
            value = value * 10 + (file_[at_++] - '0');
        // A number must end at white space, a comment or the file's end, so "13R" or "1.5" is
        // refused.
        if (at_ == start || (at_ < file_.size() && !is_white(file_[at_]) && file_[at_] != '%'))
            return std::nullopt;
        return value;
    }
    bool word(std::string_view w) {
        skip_white();
        if (file_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return at_ == file_.size() || is_white(file_[at_]) || file_[at_] == '%';
    }

    std::string_view file_;
    std::size_t at_;
};

}  // namespace

void mend_reference_objects(QPDF& pdf, std::string_view file) {
    std::map<QPDFObjGen, QPDFObjGen> aliases;
    for (const auto& [id, entry] : pdf.getXRefTable()) {
        if (entry.getType() != 1 || entry.getOffset() < 0 ||
            static_cast<std::uint64_t>(entry.getOffset()) >= file.size())
            continue;
        const auto target =
            ObjectText(file, static_cast<std::size_t>(entry.getOffset())).reference_value();
        if (!target)
            continue;
        // Only where QPDF took the reference for its object number.
        QPDFObjectHandle read = pdf.getObject(id);
        // An object that QPDF parsed any other way is left alone.
        if (read.isInteger() && read.getIntValue() == target->getObj())
            aliases.emplace(id, *target);
    }
    for (const auto& [id, first] : aliases) {
        QPDFObjGen target = first;
        // Follows aliases for at most size+1 hops: 14→13, 13→12 ends at 12, while a cycle 14→13,
        // 13→14 is still an alias after the limit.
        for (int hops = 0; aliases.contains(target) && hops <= static_cast<int>(aliases.size());
             ++hops)
            target = aliases.at(target);
        if (aliases.contains(target))
            continue;  // a loop
        QPDFObjectHandle value = pdf.getObject(target);
        if (value.isNull() || value.isStream())
            continue;
        // unparseResolved followed by parse yields a direct value in this document rather than
        // another reference.
        pdf.replaceObject(id, QPDFObjectHandle::parse(&pdf, value.unparseResolved()));
    }
}

}  // namespace velloma
