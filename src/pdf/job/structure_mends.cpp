#include "pdf/job/structure_mends.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace velloma {

namespace {

// The writer puts its own number in place of the value; only the key must be there.
void mend_trailer_size(QPDF& pdf) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (trailer.getKey("/Size").isInteger())
        return;
    int highest = 0;
    for (const QPDFObjectHandle& object : pdf.getAllObjects())
        highest = std::max(highest, object.getObjectID());
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(std::int64_t{highest} + 1));
}

// The leaves below each node, walked as the output check walks them (a node met twice
// counts once), without recursion: a hostile tree may be deep.
void mend_page_counts(QPDF& pdf) {
    struct Node {
        QPDFObjectHandle node;
        int next_kid = 0;
        std::int64_t leaves = 0;
    };
    std::set<QPDFObjGen> seen;
    std::vector<Node> path;
    auto enter = [&](QPDFObjectHandle node) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return;
        if (!node.isDictionary())
            return;
        if (!node.getKey("/Kids").isArray()) {
            if (!path.empty())
                ++path.back().leaves;
            return;
        }
        path.push_back({node});
    };
    enter(pdf.getRoot().getKey("/Pages"));
    while (!path.empty()) {
        Node& top = path.back();
        QPDFObjectHandle kids = top.node.getKey("/Kids");
        if (top.next_kid < kids.getArrayNItems()) {
            enter(kids.getArrayItem(top.next_kid++));
            continue;
        }
        Node done = std::move(top);
        path.pop_back();
        QPDFObjectHandle count = done.node.getKey("/Count");
        if (!count.isInteger() || count.getIntValue() != done.leaves)
            done.node.replaceKey("/Count", QPDFObjectHandle::newInteger(done.leaves));
        if (!path.empty())
            path.back().leaves += done.leaves;
    }
}

}  // namespace

void mend_structure_for_writing(QPDF& pdf) {
    try {
        mend_trailer_size(pdf);
        mend_page_counts(pdf);
    } catch (...) {
        // What cannot be walked is written as read; the output check judges it.
    }
}

}  // namespace velloma
