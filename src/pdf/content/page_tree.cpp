#include "pdf/content/page_tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace velloma {

namespace {

bool is_typed_page(QPDFObjectHandle dictionary) {
    return dictionary.getKey("/Type").isNameAndEquals("/Page");
}

// Walks the tree in document order and calls on_page(page) for every page, a page met
// twice once. Answers the depth: a shared node's depth is remembered, so a tree whose
// nodes are reached by many paths is still walked once.
template <typename OnPage>
std::size_t walk_page_tree(QPDF& pdf, OnPage on_page) {
    QPDFObjectHandle top;
    try {
        top = pdf.getRoot().getKey("/Pages");
    } catch (...) {
        return 0;  // no catalog: no pages
    }
    if (!top.isDictionary() || !top.getKey("/Kids").isArray())
        return 0;
    struct Node {
        QPDFObjectHandle node;
        QPDFObjectHandle kids;
        int next_kid = 0;
        std::size_t depth_below = 0;
    };
    std::set<QPDFObjGen> seen;
    std::map<QPDFObjGen, std::size_t> depths;  // of the nodes walked in full
    std::vector<Node> path;
    if (top.isIndirect())
        seen.insert(top.getObjGen());
    path.push_back({top, top.getKey("/Kids")});
    std::size_t depth = 0;
    while (!path.empty()) {
        Node& node = path.back();
        if (node.next_kid < node.kids.getArrayNItems()) {
            QPDFObjectHandle kid = node.kids.getArrayItem(node.next_kid++);
            if (kid.isIndirect() && !seen.insert(kid.getObjGen()).second) {
                // Met before; one still on the path is a loop and adds nothing.
                if (auto known = depths.find(kid.getObjGen()); known != depths.end())
                    node.depth_below = std::max(node.depth_below, known->second);
                continue;
            }
            if (!kid.isDictionary())
                continue;
            QPDFObjectHandle kids = kid.getKey("/Kids");
            if (is_typed_page(kid) || !kids.isArray()) {
                on_page(kid);
                continue;
            }
            path.push_back({kid, kids});
            continue;
        }
        const std::size_t node_depth = node.depth_below + 1;
        if (node.node.isIndirect())
            depths.emplace(node.node.getObjGen(), node_depth);
        path.pop_back();
        if (path.empty())
            depth = node_depth;
        else
            path.back().depth_below = std::max(path.back().depth_below, node_depth);
    }
    return depth;
}

}  // namespace

PageTreeShape page_tree_shape(QPDF& pdf) {
    PageTreeShape shape;
    shape.depth = walk_page_tree(pdf, [&](QPDFObjectHandle) { ++shape.pages; });
    return shape;
}

Status prepare_page_tree(QPDF& pdf) {
    try {
        std::vector<QPDFObjectHandle> pages_holding_kids;
        const std::size_t depth = walk_page_tree(pdf, [&](QPDFObjectHandle page) {
            if (page.hasKey("/Kids") && is_typed_page(page))
                pages_holding_kids.push_back(page);
        });
        if (depth > max_page_tree_depth)
            return fail(page_tree_too_deep_text);
        for (QPDFObjectHandle& page : pages_holding_kids)
            page.removeKey("/Kids");
    } catch (...) {
        // What cannot be walked here is left for QPDF to judge.
    }
    return {};
}

}  // namespace velloma
