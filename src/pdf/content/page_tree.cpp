/*
 * Walks a document's page tree without recursion, listing pages in document order along with the
 * tree's depth, whether any node is reached twice, whether the tree is plain, and the Kids arrays
 * that name the catalog. The functions below share that walk: one reports page count and depth,
 * one refuses trees that are too deep or that repeat and otherwise returns the pages, one mends
 * pages carrying /Kids and catalog entries in Kids, and one rebuilds the tree as a single node
 * over all pages, copying inherited attributes down.
 */
#include "pdf/content/page_tree.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "pdf/qpdf_failure.h"

namespace velloma {

namespace {

// Renderers follow /Parent only so far (MuPDF gives up past 100 levels): a deeper tree is
// drawn from a flattened copy.
constexpr std::size_t renderer_page_tree_depth = 64;

// Attributes a page may take from its ancestors; flatten_page_tree copies them onto each page
// because the new single node carries none.
constexpr std::array<const char*, 4> inherited_keys = {"/MediaBox", "/CropBox", "/Resources",
                                                       "/Rotate"};

bool is_typed(QPDFObjectHandle dictionary, const char* type) {
    return dictionary.getKey("/Type").isNameAndEquals(type);
}

struct WalkNode {
    QPDFObjectHandle node;
    QPDFObjectHandle kids;
    int next_kid = 0;
    std::size_t depth_below = 0;
    std::uint32_t pages_below = 0;  // counted once each
};

// What one walk of the tree found.
struct Walk {
    std::vector<QPDFObjectHandle> pages;
    // Levels of tree nodes, counting the root alone as 1; pages add no level, so a root over one
    // intermediate node over pages gives 2.
    std::size_t depth = 0;
    bool repeats = false;
    bool plain = true;
    // Kids arrays holding a reference to the catalog, listed once for each such entry.
    std::vector<QPDFObjectHandle> kids_listing_catalog;
};

bool names(QPDFObjectHandle reference, const QPDFObjectHandle& node) {
    return node.isIndirect() && reference.isIndirect() && reference.getObjGen() == node.getObjGen();
}

// Walks the tree in document order, a page met twice once; `on_page(page, path)` sees the
// nodes above each page. A shared node's depth is remembered, so a tree whose nodes are
// reached by many paths is still walked once.
template <typename OnPage>
Walk walk_page_tree(QPDF& pdf, OnPage on_page) {
    Walk walk;
    QPDFObjectHandle catalog, top;
    try {
        catalog = pdf.getRoot();
        top = catalog.getKey("/Pages");
    } catch (...) {
        return walk;  // no catalog: no pages
    }
    if (!top.isDictionary() || !top.getKey("/Kids").isArray())
        return walk;
    std::set<QPDFObjGen> seen;
    std::map<QPDFObjGen, std::size_t> depths;  // of the nodes walked in full
    std::vector<WalkNode> path;
    // The root is marked seen, so a kid that points back at it counts as a repeat.
    if (top.isIndirect())
        seen.insert(top.getObjGen());
    path.push_back({top, top.getKey("/Kids")});
    // An explicit stack of nodes takes the place of recursion, so a deep tree does not deepen the
    // call stack.
    while (!path.empty()) {
        WalkNode& node = path.back();
        if (node.next_kid < node.kids.getArrayNItems()) {
            QPDFObjectHandle kid = node.kids.getArrayItem(node.next_kid++);
            if (names(kid, catalog)) {
                walk.kids_listing_catalog.push_back(node.kids);
                walk.plain = false;
                continue;
            }
            if (kid.isIndirect() && !seen.insert(kid.getObjGen()).second) {
                // Met before; one still on the path is a loop and adds nothing.
                walk.repeats = true;
                // Only a node that is already finished has a recorded depth to lend.
                if (auto known = depths.find(kid.getObjGen()); known != depths.end())
                    node.depth_below = std::max(node.depth_below, known->second);
                continue;
            }
            if (!kid.isDictionary()) {
                walk.plain = false;
                continue;
            }
            const bool plain_kid = kid.isIndirect() && names(kid.getKey("/Parent"), node.node);
            QPDFObjectHandle kids = kid.getKey("/Kids");
            // A kid typed /Page or lacking a Kids array is taken as a page; e.g. a /Pages node
            // with no Kids is listed as a page but makes the tree not plain.
            if (is_typed(kid, "/Page") || !kids.isArray()) {
                walk.plain =
                    walk.plain && plain_kid && is_typed(kid, "/Page") && !kid.hasKey("/Kids");
                ++node.pages_below;
                walk.pages.push_back(kid);
                on_page(kid, path);
                continue;
            }
            walk.plain = walk.plain && plain_kid && is_typed(kid, "/Pages");
            path.push_back({kid, kids});
            continue;
        }
        // Once all kids are done, the node's depth is one more than the deepest level below it,
        // and its /Count must equal the leaf pages counted under it for the tree to stay plain.
        const std::size_t node_depth = node.depth_below + 1;
        QPDFObjectHandle count = node.node.getKey("/Count");
        walk.plain = walk.plain && count.isInteger() && count.getIntValue() == node.pages_below;
        if (node.node.isIndirect())
            depths.emplace(node.node.getObjGen(), node_depth);
        const std::uint32_t pages_below = node.pages_below;
        path.pop_back();
        if (path.empty()) {
            walk.depth = node_depth;
        } else {
            path.back().depth_below = std::max(path.back().depth_below, node_depth);
            path.back().pages_below += pages_below;
        }
    }
    // Repeats, or a depth beyond what renderers follow, also make the tree not plain.
    walk.plain = walk.plain && !walk.repeats && walk.depth <= renderer_page_tree_depth;
    return walk;
}

Walk walk_page_tree(QPDF& pdf) {
    return walk_page_tree(pdf, [](QPDFObjectHandle, const std::vector<WalkNode>&) {});
}

Status refusal(const Walk& walk) {
    if (walk.depth > max_page_tree_depth)
        return fail(page_tree_too_deep_text);
    if (walk.repeats)
        return fail(page_tree_repeats_text);
    return {};
}

}  // namespace

PageTreeShape page_tree_shape(QPDF& pdf) {
    Walk walk = walk_page_tree(pdf);
    return {static_cast<std::uint32_t>(walk.pages.size()), walk.depth};
}

Result<PageList> page_tree_pages(QPDF& pdf) {
    try {
        // Called outside the walk, which would otherwise turn a missing catalog into an empty
        // list.
        pdf.getRoot();  // a catalog that cannot be found is the file's failure here
        Walk walk = walk_page_tree(pdf);
        if (auto refused = refusal(walk); !refused)
            return fail(refused.error());
        return PageList{std::move(walk.pages), walk.plain};
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
}

Result<bool> prepare_page_tree(QPDF& pdf) {
    bool mended = false;
    try {
        Walk walk = walk_page_tree(pdf);
        if (auto refused = refusal(walk); !refused)
            return fail(refused.error());
        mended = !walk.kids_listing_catalog.empty();
        // A page carrying /Kids loses it, and one typed /Pages is retyped /Page, matching how the
        // walk already counted it as a page.
        for (QPDFObjectHandle& page : walk.pages) {
            if (!page.hasKey("/Kids"))
                continue;
            mended = true;
            page.removeKey("/Kids");
            if (is_typed(page, "/Pages"))
                page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        }
        const QPDFObjGen catalog = pdf.getRoot().getObjGen();
        for (QPDFObjectHandle& kids : walk.kids_listing_catalog) {
            // Erased from the end so that the indexes still to be visited stay valid.
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
                QPDFObjectHandle kid = kids.getArrayItem(i);
                if (kid.isIndirect() && kid.getObjGen() == catalog)
                    kids.eraseItem(i);
            }
        }
    } catch (...) {
        // What cannot be walked here is left for QPDF to judge.
    }
    // After a failure, the changes already made stay, and mended is returned as it stood at that
    // point.
    return mended;
}

Status flatten_page_tree(QPDF& pdf) {
    try {
        std::vector<std::array<QPDFObjectHandle, inherited_keys.size()>> inherited;
        Walk walk =
            walk_page_tree(pdf, [&](QPDFObjectHandle page, const std::vector<WalkNode>& path) {
                // One entry per page, in the order of walk.pages, because on_page runs right after
                // each page is listed.
                auto& values = inherited.emplace_back();
                for (std::size_t k = 0; k < inherited_keys.size(); ++k) {
                    if (page.hasKey(inherited_keys[k]))
                        continue;
                    // Searched from the page's parent upward, so the nearest ancestor's value
                    // wins; a key the page holds itself is left alone.
                    for (auto node = path.rbegin(); node != path.rend(); ++node) {
                        QPDFObjectHandle holder = node->node;
                        if (holder.hasKey(inherited_keys[k])) {
                            values[k] = holder.getKey(inherited_keys[k]);
                            break;
                        }
                    }
                }
            });
        if (auto refused = refusal(walk); !refused)
            return refused;
        QPDFObjectHandle top = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (std::size_t i = 0; i < walk.pages.size(); ++i) {
            QPDFObjectHandle page = walk.pages[i];
            // A direct page is made indirect so the new Kids array lists it by reference.
            if (!page.isIndirect())
                page = pdf.makeIndirectObject(page);
            for (std::size_t k = 0; k < inherited_keys.size(); ++k)
                if (inherited[i][k].isInitialized())
                    page.replaceKey(inherited_keys[k], inherited[i][k]);
            page.removeKey("/Kids");
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/Parent", top);
            kids.appendItem(page);
        }
        top.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
        top.replaceKey("/Kids", kids);
        top.replaceKey("/Count",
                       QPDFObjectHandle::newInteger(static_cast<long long>(walk.pages.size())));
        // The catalog now points at the single new node, and the old tree nodes are no longer
        // reachable from it.
        pdf.getRoot().replaceKey("/Pages", top);
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    return {};
}

}  // namespace velloma
