#pragma once

// The part of PDFium's C interface that the program calls, declared from the behaviour it
// relies on. Handles are opaque pointers; integers and floats are passed as PDFium passes them.

namespace velloma::pdfium {

struct DocumentTag;
struct PageTag;
struct BitmapTag;
struct FormTag;
using Document = DocumentTag*;
using Page = PageTag*;
using Bitmap = BitmapTag*;
using FormHandle = FormTag*;

// How PDFium reads a document that the caller has opened: length plus a positioned read that
// answers non-zero on success. It must stay valid until the document is closed.
struct FileAccess {
    unsigned long file_length;
    int (*get_block)(void* param, unsigned long position, unsigned char* buffer,
                     unsigned long size);
    void* param;
};

// The form-fill environment's description: a version and callbacks the program leaves unset.
// The slots are more than any version of the structure holds, so every callback reads as null.
struct FormFillInfo {
    int version = 1;
    void* callbacks[64] = {};
};

// PDFium's IFSDK_PAUSE: a progressive render asks it now and then whether to pause.
struct Pause {
    int version = 1;
    int (*need_to_pause_now)(Pause* self) = nullptr;
    void* user = nullptr;
};

// States of a progressive render.
inline constexpr int render_to_be_continued = 1;
inline constexpr int render_done = 2;

inline constexpr int bitmap_format_bgra = 4;
inline constexpr unsigned long fill_opaque_white = 0xFFFFFFFF;
inline constexpr int render_annotations = 0x01;
inline constexpr int render_reverse_byte_order = 0x10;  // pixels stored red, green, blue, alpha
inline constexpr int form_type_none = 0;

// The exports, bound by name.
struct Api {
    void (*FPDF_InitLibrary)();
    Document (*FPDF_LoadCustomDocument)(FileAccess* file, const char* password);
    unsigned long (*FPDF_GetLastError)();
    int (*FPDF_GetPageCount)(Document document);
    Page (*FPDF_LoadPage)(Document document, int index);
    float (*FPDF_GetPageWidthF)(Page page);
    float (*FPDF_GetPageHeightF)(Page page);
    Bitmap (*FPDFBitmap_CreateEx)(int width, int height, int format, void* first_scan, int stride);
    int (*FPDFBitmap_FillRect)(Bitmap bitmap, int left, int top, int width, int height,
                               unsigned long color);
    void (*FPDF_RenderPageBitmap)(Bitmap bitmap, Page page, int start_x, int start_y, int size_x,
                                  int size_y, int rotate, int flags);
    int (*FPDF_RenderPageBitmap_Start)(Bitmap bitmap, Page page, int start_x, int start_y,
                                       int size_x, int size_y, int rotate, int flags, Pause* pause);
    int (*FPDF_RenderPage_Continue)(Page page, Pause* pause);
    void (*FPDF_RenderPage_Close)(Page page);
    void (*FPDF_FFLDraw)(FormHandle form, Bitmap bitmap, Page page, int start_x, int start_y,
                         int size_x, int size_y, int rotate, int flags);
    int (*FPDFBitmap_GetFormat)(Bitmap bitmap);
    int (*FPDFBitmap_GetWidth)(Bitmap bitmap);
    int (*FPDFBitmap_GetHeight)(Bitmap bitmap);
    int (*FPDFBitmap_GetStride)(Bitmap bitmap);
    void* (*FPDFBitmap_GetBuffer)(Bitmap bitmap);
    void (*FPDFBitmap_Destroy)(Bitmap bitmap);
    void (*FPDF_ClosePage)(Page page);
    void (*FPDF_CloseDocument)(Document document);
    FormHandle (*FPDFDOC_InitFormFillEnvironment)(Document document, FormFillInfo* info);
    void (*FPDFDOC_ExitFormFillEnvironment)(FormHandle form);
    int (*FPDF_GetFormType)(Document document);
};

}  // namespace velloma::pdfium
