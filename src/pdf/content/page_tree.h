#pragma once

#include <qpdf/QPDF.hh>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace velloma {

// QPDF walks the page tree by recursion, about 350 bytes of stack a level: a whole job over a
// tree this deep runs in 400 KiB, within the 1 MiB stack of a Windows thread. PDFium stops at
// the same depth.
inline constexpr std::size_t max_page_tree_depth = 1024;
inline constexpr const char* page_tree_too_deep_text =
    "The PDF's page tree is nested more than 1024 levels deep: the file may be damaged";
// A node listed twice would have its pages drawn once per path: 2^n pages for n such levels.
inline constexpr const char* page_tree_repeats_text =
    "The PDF's page tree reaches a page more than once: the file may be damaged";

struct PageTreeShape {
    std::uint32_t pages = 0;  // a node met twice counts once
    std::size_t depth = 0;    // nodes holding kids on the longest path, the top one included
};

// The page tree as readers see it, walked without recursion and without changing it. The
// top node is never a page, nor is the catalog; below the top a dictionary is a page when its
// /Type is /Page or when it holds no /Kids array. A catalog that cannot be found has no pages.
PageTreeShape page_tree_shape(QPDF& pdf);

// The pages of that walk in order, the ones every part of the engine works on.
struct PageList {
    std::vector<QPDFObjectHandle> pages;
    // Each node and page is an object of its own, typed, with /Parent naming the node that
    // lists it and a /Count that holds, and the tree is shallow: a renderer that finds pages
    // by /Count and inherits along /Parent finds these pages, at these places, as they are.
    bool plain = true;
};

// Refuses, with their texts, a tree nested deeper than max_page_tree_depth and one that
// reaches a page or node twice. The error is otherwise QPDF's description (a catalog that
// cannot be found).
Result<PageList> page_tree_pages(QPDF& pdf);

// To be run before QPDF walks the page tree (its page list, its writer). Refuses what
// page_tree_pages refuses, before QPDF's walk could overflow the stack or multiply pages.
// Otherwise mends what QPDF would read otherwise than the walk above: drops /Kids from pages
// below the top node (QPDF would lose the page and draw its kids instead) and drops the
// catalog from the /Kids that list it. Answers whether it changed the tree: a renderer
// reading the file's bytes then reads another tree.
Result<bool> prepare_page_tree(QPDF& pdf);

// Puts in place of the tree one node that lists the pages of page_tree_pages in order, each
// page holding what it inherited along the walk (/MediaBox, /CropBox, /Resources, /Rotate):
// any renderer then finds those pages as the engine does.
Status flatten_page_tree(QPDF& pdf);

}  // namespace velloma
