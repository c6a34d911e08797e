#pragma once

#include <qpdf/QPDF.hh>

#include <cstddef>
#include <cstdint>

#include "common/result.h"

namespace velloma {

// QPDF walks the page tree by recursion, about 350 bytes of stack a level: a whole job over a
// tree this deep runs in 400 KiB, within the 1 MiB stack of a Windows thread. PDFium stops at
// the same depth.
inline constexpr std::size_t max_page_tree_depth = 1024;
inline constexpr const char* page_tree_too_deep_text =
    "The PDF's page tree is nested more than 1024 levels deep: the file may be damaged";

struct PageTreeShape {
    std::uint32_t pages = 0;  // a node met twice counts once
    std::size_t depth = 0;    // nodes holding kids on the longest path, the top one included
};

// The page tree as readers see it, walked without recursion and without changing it. The
// top node is never a page; below it a dictionary is a page when its /Type is /Page or when
// it holds no /Kids array. A catalog that cannot be found has no pages.
PageTreeShape page_tree_shape(QPDF& pdf);

// To be run before QPDF walks the page tree (its page list, its writer). Refuses a tree
// nested deeper than max_page_tree_depth with page_tree_too_deep_text, before QPDF's walk
// could overflow the stack. Otherwise drops /Kids from pages below the top node, which QPDF
// would take for nodes: it would lose the page and draw its kids instead.
Status prepare_page_tree(QPDF& pdf);

}  // namespace velloma
