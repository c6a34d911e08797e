/* A stand-in for the PDFium rendering library, built over MuPDF. It exports the part of
 * PDFium's C interface that Velloma calls, with the same types, calling convention and
 * meaning, so that a real PDFium can replace this file unchanged. Like PDFium it is not
 * thread-safe: callers serialise their calls. */
#include <limits.h>
#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#define EXPORT __attribute__((visibility("default")))

/* Error codes of FPDF_GetLastError. */
enum { ERR_SUCCESS = 0, ERR_UNKNOWN = 1, ERR_FILE = 2, ERR_FORMAT = 3, ERR_PASSWORD = 4 };

/* Render flags, bitmap formats and progressive render states with PDFium's values. */
enum { FLAG_ANNOT = 0x01, FLAG_REVERSE_BYTE_ORDER = 0x10 };
enum { FORMAT_GRAY = 1, FORMAT_BGR = 2, FORMAT_BGRX = 3, FORMAT_BGRA = 4 };
enum { RENDER_READY = 0, RENDER_TOBECONTINUED = 1, RENDER_DONE = 2, RENDER_FAILED = 3 };
enum {
    FORMTYPE_NONE = 0,
    FORMTYPE_ACRO_FORM = 1,
    FORMTYPE_XFA_FULL = 2,
    FORMTYPE_XFA_FOREGROUND = 3
};

typedef struct {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
    void* m_Param;
} FileAccess;

/* PDFium's IFSDK_PAUSE: asked now and then during a progressive render whether to stop. */
typedef struct Pause {
    int version;
    int (*NeedToPauseNow)(struct Pause* self);
    void* user;
} Pause;

typedef struct {
    pdf_document* pdf;
} Document;

typedef struct {
    pdf_page* page;
    int progressive_status; /* of the last FPDF_RenderPageBitmap_Start, until closed */
} Page;

typedef struct {
    int width, height, format, stride;
    unsigned char* buffer;
    int owns_buffer;
} Bitmap;

typedef struct {
    Document* document;
} FormHandle;

/* The library's one context, made by FPDF_InitLibrary, and the error of the last load. */
static fz_context* context;
static unsigned long last_error;

static void quiet(void* user, const char* message) {
    (void)user;
    (void)message;
}

/* Large blocks (decoded images, mostly) are backed by huge pages where the system allows it:
 * filling them otherwise costs a page fault every 4 KiB. */
enum { HUGE_PAGE = 2 << 20 };

static void prefer_huge_pages(void* block, size_t size) {
    if (!block || size < 2 * HUGE_PAGE)
        return;
    uintptr_t start = ((uintptr_t)block + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1);
    uintptr_t end = ((uintptr_t)block + size) & ~(uintptr_t)(HUGE_PAGE - 1);
    if (end > start)
        madvise((void*)start, end - start, MADV_HUGEPAGE);
}

/* A render may take at most this much memory beyond what the library held when it began:
 * past it the page fails, where a hostile page would otherwise take the machine's memory. */
#ifndef STAND_IN_RENDER_MEMORY_LIMIT
#define STAND_IN_RENDER_MEMORY_LIMIT (1024ull << 20)
#endif

/* The render in progress, if any. Callers serialise their calls, so there is at most one. */
typedef struct {
    Pause* pause;
    fz_cookie cookie;
    size_t start_bytes;
    unsigned polls;
    int stopped;     /* the pause callback asked to stop */
    int over_budget; /* an allocation would have passed the memory limit */
} RenderScope;

static RenderScope* active_render;
static size_t live_bytes; /* held through MuPDF's allocator */

enum { POLL_EVERY = 32, LARGE_BLOCK = 1 << 20 };

/* Asks the caller's pause callback; a yes stops the render for good (see FPDF_RenderPage_Continue).
 */
static int render_stopped(RenderScope* render, int now) {
    if (render->stopped)
        return 1;
    if (!now && ++render->polls % POLL_EVERY != 0)
        return 0;
    if (render->pause && render->pause->NeedToPauseNow &&
        render->pause->NeedToPauseNow(render->pause)) {
        render->stopped = 1;
        render->cookie.abort = 1;
    }
    return render->stopped;
}

/* During a render an allocation is refused once the render was stopped or would pass its
 * memory limit; MuPDF then gives up on the page. Refused blocks also end loops inside
 * decoders, which never look at the cookie. */
static int admit(size_t size) {
    RenderScope* render = active_render;
    if (!render)
        return 1;
    if (render->over_budget || render_stopped(render, size >= LARGE_BLOCK))
        return 0;
    if (live_bytes + size > render->start_bytes + STAND_IN_RENDER_MEMORY_LIMIT) {
        render->over_budget = 1;
        render->cookie.abort = 1;
        return 0;
    }
    return 1;
}

static void* allocate(void* user, size_t size) {
    (void)user;
    if (!admit(size))
        return NULL;
    void* block = malloc(size);
    if (!block)
        return NULL;
    live_bytes += malloc_usable_size(block);
    prefer_huge_pages(block, size);
    return block;
}

static void* reallocate(void* user, void* old, size_t size) {
    (void)user;
    size_t old_size = old ? malloc_usable_size(old) : 0;
    if (size > old_size && !admit(size - old_size))
        return NULL;
    void* block = realloc(old, size);
    if (!block)
        return NULL;
    live_bytes += malloc_usable_size(block);
    live_bytes -= old_size;
    prefer_huge_pages(block, size);
    return block;
}

static void release(void* user, void* block) {
    (void)user;
    if (block)
        live_bytes -= malloc_usable_size(block);
    free(block);
}

static fz_alloc_context allocator = {NULL, allocate, reallocate, release};

EXPORT void FPDF_InitLibrary(void) {
    if (context)
        return;
    context = fz_new_context(&allocator, NULL, FZ_STORE_DEFAULT);
    if (!context)
        return;
    fz_set_warning_callback(context, quiet, NULL);
    fz_set_error_callback(context, quiet, NULL);
}

EXPORT void FPDF_DestroyLibrary(void) {
    fz_drop_context(context);
    context = NULL;
}

EXPORT unsigned long FPDF_GetLastError(void) {
    return last_error;
}

/* A MuPDF stream that reads the caller's file through its block callback, on demand. */
typedef struct {
    FileAccess access;
    unsigned char chunk[65536];
} CallbackStream;

static int next_callback_chunk(fz_context* ctx, fz_stream* stm, size_t max) {
    CallbackStream* state = stm->state;
    (void)max;
    if (stm->pos < 0 || (uint64_t)stm->pos >= state->access.m_FileLen)
        return EOF;
    uint64_t left = state->access.m_FileLen - (uint64_t)stm->pos;
    unsigned long n = left < sizeof state->chunk ? (unsigned long)left : sizeof state->chunk;
    if (!state->access.m_GetBlock(state->access.m_Param, (unsigned long)stm->pos, state->chunk, n))
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error at offset %lld", (long long)stm->pos);
    stm->rp = state->chunk;
    stm->wp = state->chunk + n;
    stm->pos += n;
    return *stm->rp++;
}

static void seek_callback_stream(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    CallbackStream* state = stm->state;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = stm->pos - (stm->wp - stm->rp) + offset;
    else if (whence == SEEK_END)
        target = (int64_t)state->access.m_FileLen + offset;
    if (target < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek before the start");
    stm->pos = target;
    stm->rp = stm->wp = state->chunk;
}

static void drop_callback_stream(fz_context* ctx, void* state) {
    fz_free(ctx, state);
}

EXPORT void* FPDF_LoadCustomDocument(FileAccess* access, const char* password) {
    if (!context || !access || !access->m_GetBlock) {
        last_error = ERR_UNKNOWN;
        return NULL;
    }
    fz_stream* volatile stream = NULL;
    pdf_document* volatile pdf = NULL;
    Document* document = NULL;
    unsigned long error = ERR_SUCCESS;
    fz_var(stream);
    fz_var(pdf);
    fz_var(document);
    fz_var(error);
    fz_try(context) {
        CallbackStream* state = fz_malloc_struct(context, CallbackStream);
        state->access = *access;
        stream = fz_new_stream(context, state, next_callback_chunk, drop_callback_stream);
        stream->seek = seek_callback_stream;
        pdf = pdf_open_document_with_stream(context, stream);
        if (pdf_needs_password(context, pdf) &&
            !pdf_authenticate_password(context, pdf, password ? password : "")) {
            error = ERR_PASSWORD;
        } else {
            document = fz_malloc_struct(context, Document);
            document->pdf = pdf;
        }
    }
    fz_always(context) {
        fz_drop_stream(context, stream);
    }
    fz_catch(context) {
        error = ERR_FORMAT;
    }
    if (!document) {
        pdf_drop_document(context, pdf);
        last_error = error == ERR_SUCCESS ? ERR_UNKNOWN : error;
        return NULL;
    }
    last_error = ERR_SUCCESS;
    return document;
}

EXPORT void FPDF_CloseDocument(void* handle) {
    Document* document = handle;
    if (!document)
        return;
    pdf_drop_document(context, document->pdf);
    fz_free(context, document);
}

EXPORT int FPDF_GetPageCount(void* handle) {
    Document* document = handle;
    int count = 0;
    if (!document)
        return 0;
    fz_var(count);
    fz_try(context) {
        count = pdf_count_pages(context, document->pdf);
    }
    fz_catch(context) {
        count = 0;
    }
    return count;
}

EXPORT void* FPDF_LoadPage(void* handle, int index) {
    Document* document = handle;
    pdf_page* volatile page = NULL;
    if (!document || index < 0)
        return NULL;
    fz_var(page);
    fz_try(context) {
        if (index < pdf_count_pages(context, document->pdf))
            page = pdf_load_page(context, document->pdf, index);
    }
    fz_catch(context) {
        page = NULL;
    }
    if (!page)
        return NULL;
    Page* wrapper = malloc(sizeof *wrapper);
    if (!wrapper) {
        fz_drop_page(context, &page->super);
        return NULL;
    }
    wrapper->page = page;
    wrapper->progressive_status = RENDER_READY;
    return wrapper;
}

EXPORT void FPDF_ClosePage(void* handle) {
    Page* page = handle;
    if (!page)
        return;
    fz_drop_page(context, &page->page->super);
    free(page);
}

/* The page's visible box (crop box within the media box), turned by its /Rotate, in MuPDF's
 * device space. */
static fz_rect page_bounds(Page* page) {
    fz_rect bounds = fz_empty_rect;
    fz_var(bounds);
    fz_try(context) {
        bounds = pdf_bound_page(context, page->page);
    }
    fz_catch(context) {
        bounds = fz_empty_rect;
    }
    return bounds;
}

/* The size PDFium reports: the visible box in default user space units (PDFium does not
 * apply /UserUnit), width and height swapped for a quarter turn. */
static void page_size(Page* page, float* width, float* height) {
    fz_rect box = fz_empty_rect;
    fz_matrix ctm = fz_identity;
    fz_var(box);
    fz_var(ctm);
    fz_try(context) {
        pdf_page_transform(context, page->page, &box, &ctm);
    }
    fz_catch(context) {
        box = fz_empty_rect;
    }
    int quarter_turn = fabsf(ctm.b) > fabsf(ctm.a);
    *width = quarter_turn ? box.y1 - box.y0 : box.x1 - box.x0;
    *height = quarter_turn ? box.x1 - box.x0 : box.y1 - box.y0;
}

EXPORT float FPDF_GetPageWidthF(void* handle) {
    float width = 0, height = 0;
    if (handle)
        page_size(handle, &width, &height);
    return width;
}

EXPORT float FPDF_GetPageHeightF(void* handle) {
    float width = 0, height = 0;
    if (handle)
        page_size(handle, &width, &height);
    return height;
}

static int bytes_per_pixel(int format) {
    switch (format) {
        case FORMAT_GRAY:
            return 1;
        case FORMAT_BGR:
            return 3;
        case FORMAT_BGRX:
        case FORMAT_BGRA:
            return 4;
        default:
            return 0;
    }
}

EXPORT void* FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
    int bpp = bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || bpp == 0 || width > INT_MAX / bpp)
        return NULL;
    int row = width * bpp;
    if (!first_scan)
        stride = row;
    if (stride < row)
        return NULL;
    Bitmap* bitmap = calloc(1, sizeof *bitmap);
    if (!bitmap)
        return NULL;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = format;
    bitmap->stride = stride;
    bitmap->buffer = first_scan;
    if (!first_scan) {
        bitmap->buffer = malloc((size_t)stride * (size_t)height);
        bitmap->owns_buffer = 1;
        if (!bitmap->buffer) {
            free(bitmap);
            return NULL;
        }
    }
    return bitmap;
}

EXPORT void FPDFBitmap_Destroy(void* handle) {
    Bitmap* bitmap = handle;
    if (!bitmap)
        return;
    if (bitmap->owns_buffer)
        free(bitmap->buffer);
    free(bitmap);
}

EXPORT int FPDFBitmap_GetFormat(void* handle) {
    return handle ? ((Bitmap*)handle)->format : 0;
}
EXPORT int FPDFBitmap_GetWidth(void* handle) {
    return handle ? ((Bitmap*)handle)->width : 0;
}
EXPORT int FPDFBitmap_GetHeight(void* handle) {
    return handle ? ((Bitmap*)handle)->height : 0;
}
EXPORT int FPDFBitmap_GetStride(void* handle) {
    return handle ? ((Bitmap*)handle)->stride : 0;
}
EXPORT void* FPDFBitmap_GetBuffer(void* handle) {
    return handle ? ((Bitmap*)handle)->buffer : NULL;
}

/* Intersects the rectangle with the bitmap; answers 0 when nothing is left. */
static int clip_to_bitmap(const Bitmap* bitmap, int* left, int* top, int* right, int* bottom) {
    if (*left < 0)
        *left = 0;
    if (*top < 0)
        *top = 0;
    if (*right > bitmap->width)
        *right = bitmap->width;
    if (*bottom > bitmap->height)
        *bottom = bitmap->height;
    return *left < *right && *top < *bottom;
}

/* color is 0xAARRGGBB; pixels are stored blue, green, red, alpha as in PDFium. */
EXPORT int FPDFBitmap_FillRect(void* handle, int left, int top, int width, int height,
                               unsigned long color) {
    Bitmap* bitmap = handle;
    if (!bitmap)
        return 0;
    int right = (int)((long long)left + width > INT_MAX ? INT_MAX : left + width);
    int bottom = (int)((long long)top + height > INT_MAX ? INT_MAX : top + height);
    if (!clip_to_bitmap(bitmap, &left, &top, &right, &bottom))
        return 1;
    unsigned char a = color >> 24, r = color >> 16, g = color >> 8, b = color;
    unsigned char gray = (unsigned char)((r * 299 + g * 587 + b * 114) / 1000);
    unsigned char pixel[4] = {b, g, r, a};
    int bpp = bytes_per_pixel(bitmap->format);
    size_t row_bytes = (size_t)(right - left) * bpp;
    int uniform = bpp == 1 || (b == g && g == r && (bpp == 3 || r == a));
    unsigned char* first = bitmap->buffer + (size_t)top * bitmap->stride + (size_t)left * bpp;
    if (uniform) {
        memset(first, bpp == 1 ? gray : b, row_bytes);
    } else {
        for (size_t x = 0; x < row_bytes; x += bpp)
            memcpy(first + x, pixel, (size_t)bpp);
    }
    for (int y = top + 1; y < bottom; ++y)
        memcpy(bitmap->buffer + (size_t)y * bitmap->stride + (size_t)left * bpp, first, row_bytes);
    return 1;
}

/* Maps the page's box, turned by rotate quarter turns clockwise, onto size_x x size_y pixels. */
static fz_matrix page_to_device(Page* page, int size_x, int size_y, int rotate) {
    fz_rect bounds = page_bounds(page);
    fz_matrix turn = fz_rotate((float)(90 * (rotate & 3)));
    fz_rect turned = fz_transform_rect(bounds, turn);
    float w = turned.x1 - turned.x0, h = turned.y1 - turned.y0;
    fz_matrix ctm = fz_concat(turn, fz_translate(-turned.x0, -turned.y0));
    if (w > 0 && h > 0)
        ctm = fz_concat(ctm, fz_scale(size_x / w, size_y / h));
    return ctm;
}

enum Layer { LAYER_PAGE, LAYER_FORM };

/* The draw device's own methods, called by the ones that poll the render first. */
static struct {
    void (*fill_path)(fz_context*, fz_device*, const fz_path*, int, fz_matrix, fz_colorspace*,
                      const float*, float, fz_color_params);
    void (*stroke_path)(fz_context*, fz_device*, const fz_path*, const fz_stroke_state*, fz_matrix,
                        fz_colorspace*, const float*, float, fz_color_params);
    void (*fill_text)(fz_context*, fz_device*, const fz_text*, fz_matrix, fz_colorspace*,
                      const float*, float, fz_color_params);
    void (*stroke_text)(fz_context*, fz_device*, const fz_text*, const fz_stroke_state*, fz_matrix,
                        fz_colorspace*, const float*, float, fz_color_params);
    void (*fill_shade)(fz_context*, fz_device*, fz_shade*, fz_matrix, float, fz_color_params);
    void (*fill_image)(fz_context*, fz_device*, fz_image*, fz_matrix, float, fz_color_params);
    void (*fill_image_mask)(fz_context*, fz_device*, fz_image*, fz_matrix, fz_colorspace*,
                            const float*, float, fz_color_params);
} drawing;

static void poll_render(fz_context* ctx) {
    if (active_render && render_stopped(active_render, 1))
        fz_throw(ctx, FZ_ERROR_ABORT, "render stopped");
}

static void polled_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd,
                             fz_matrix ctm, fz_colorspace* space, const float* color, float alpha,
                             fz_color_params params) {
    poll_render(ctx);
    drawing.fill_path(ctx, dev, path, even_odd, ctm, space, color, alpha, params);
}

static void polled_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path,
                               const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                               const float* color, float alpha, fz_color_params params) {
    poll_render(ctx);
    drawing.stroke_path(ctx, dev, path, stroke, ctm, space, color, alpha, params);
}

static void polled_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                             fz_colorspace* space, const float* color, float alpha,
                             fz_color_params params) {
    poll_render(ctx);
    drawing.fill_text(ctx, dev, text, ctm, space, color, alpha, params);
}

static void polled_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text,
                               const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* space,
                               const float* color, float alpha, fz_color_params params) {
    poll_render(ctx);
    drawing.stroke_text(ctx, dev, text, stroke, ctm, space, color, alpha, params);
}

static void polled_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm,
                              float alpha, fz_color_params params) {
    poll_render(ctx);
    drawing.fill_shade(ctx, dev, shade, ctm, alpha, params);
}

static void polled_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                              float alpha, fz_color_params params) {
    poll_render(ctx);
    drawing.fill_image(ctx, dev, image, ctm, alpha, params);
}

static void polled_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                                   fz_colorspace* space, const float* color, float alpha,
                                   fz_color_params params) {
    poll_render(ctx);
    drawing.fill_image_mask(ctx, dev, image, ctm, space, color, alpha, params);
}

/* Every drawing call asks first whether the render must stop. */
static void poll_before_drawing(fz_device* device) {
    drawing.fill_path = device->fill_path;
    drawing.stroke_path = device->stroke_path;
    drawing.fill_text = device->fill_text;
    drawing.stroke_text = device->stroke_text;
    drawing.fill_shade = device->fill_shade;
    drawing.fill_image = device->fill_image;
    drawing.fill_image_mask = device->fill_image_mask;
    device->fill_path = polled_fill_path;
    device->stroke_path = polled_stroke_path;
    device->fill_text = polled_fill_text;
    device->stroke_text = polled_stroke_text;
    device->fill_shade = polled_fill_shade;
    device->fill_image = polled_fill_image;
    device->fill_image_mask = polled_fill_image_mask;
}

/* Draws straight into the caller's bitmap memory: no pixmap is allocated or copied. The
 * bitmap's top left corner lies at `origin` of the page's device space, so a page drawn in
 * pieces meets exactly the same coordinates as one drawn whole. */
static void draw_clipped(Bitmap* bitmap, Page* page, fz_point origin, fz_irect clip, fz_matrix ctm,
                         int flags, enum Layer layer, RenderScope* render) {
    int rgb_order = (flags & FLAG_REVERSE_BYTE_ORDER) != 0;
    fz_pixmap* volatile pixmap = NULL;
    fz_device* volatile device = NULL;
    fz_var(pixmap);
    fz_var(device);
    render->start_bytes = live_bytes;
    active_render = render;
    fz_try(context) {
        fz_colorspace* space = bitmap->format == FORMAT_GRAY ? fz_device_gray(context)
                               : rgb_order                   ? fz_device_rgb(context)
                                                             : fz_device_bgr(context);
        int alpha = bytes_per_pixel(bitmap->format) == 4;
        pixmap = fz_new_pixmap_with_data(context, space, bitmap->width, bitmap->height, NULL, alpha,
                                         bitmap->stride, bitmap->buffer);
        pixmap->x = (int)origin.x;
        pixmap->y = (int)origin.y;
        device = fz_new_draw_device_with_bbox(context, ctm, pixmap, &clip);
        poll_before_drawing(device);
        if (layer == LAYER_PAGE) {
            pdf_run_page_contents(context, page->page, device, fz_identity, &render->cookie);
            if (flags & FLAG_ANNOT)
                pdf_run_page_annots(context, page->page, device, fz_identity, &render->cookie);
        } else {
            pdf_run_page_widgets(context, page->page, device, fz_identity, &render->cookie);
        }
        fz_close_device(context, device);
    }
    fz_always(context) {
        fz_drop_device(context, device);
        fz_drop_pixmap(context, pixmap);
    }
    fz_catch(context) {
        /* Like PDFium, a broken page draws what it can and reports nothing. */
    }
    active_render = NULL;
}

/* Answers RENDER_DONE, RENDER_TOBECONTINUED when the pause callback stopped it, or
 * RENDER_FAILED past the memory limit. */
static int draw_layer(Bitmap* bitmap, Page* page, int start_x, int start_y, int size_x, int size_y,
                      int rotate, int flags, enum Layer layer, Pause* pause) {
    if (!context || !bitmap || !page || size_x <= 0 || size_y <= 0)
        return RENDER_FAILED;
    int left = start_x, top = start_y;
    int right = (int)((long long)start_x + size_x > INT_MAX ? INT_MAX : start_x + size_x);
    int bottom = (int)((long long)start_y + size_y > INT_MAX ? INT_MAX : start_y + size_y);
    if (!clip_to_bitmap(bitmap, &left, &top, &right, &bottom))
        return RENDER_DONE;
    /* In the page's device space, where the page's top left corner is 0, 0. */
    if ((long long)right - start_x > INT_MAX || (long long)bottom - start_y > INT_MAX ||
        (long long)left - start_x < INT_MIN || (long long)top - start_y < INT_MIN)
        return RENDER_FAILED;
    fz_irect clip = {left - start_x, top - start_y, right - start_x, bottom - start_y};
    fz_point origin = {(float)-start_x, (float)-start_y};
    fz_matrix ctm = page_to_device(page, size_x, size_y, rotate);
    RenderScope render;
    memset(&render, 0, sizeof render);
    render.pause = pause;
    draw_clipped(bitmap, page, origin, clip, ctm, flags, layer, &render);
    if (render.over_budget)
        return RENDER_FAILED;
    return render.stopped ? RENDER_TOBECONTINUED : RENDER_DONE;
}

EXPORT void FPDF_RenderPageBitmap(void* bitmap, void* page, int start_x, int start_y, int size_x,
                                  int size_y, int rotate, int flags) {
    draw_layer(bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, LAYER_PAGE, NULL);
}

/* MuPDF cannot resume a render it has left, so the whole page is drawn here, and a yes from the
 * pause callback stops it for good: FPDF_RenderPage_Continue then answers RENDER_FAILED. A caller
 * that pauses only to stop, as Velloma does, sees what PDFium does. */
EXPORT int FPDF_RenderPageBitmap_Start(void* bitmap, void* handle, int start_x, int start_y,
                                       int size_x, int size_y, int rotate, int flags,
                                       Pause* pause) {
    Page* page = handle;
    if (!page)
        return RENDER_FAILED;
    page->progressive_status = draw_layer(bitmap, page, start_x, start_y, size_x, size_y, rotate,
                                          flags, LAYER_PAGE, pause);
    return page->progressive_status;
}

EXPORT int FPDF_RenderPage_Continue(void* handle, Pause* pause) {
    Page* page = handle;
    (void)pause;
    if (!page || page->progressive_status != RENDER_DONE)
        return RENDER_FAILED;
    return RENDER_DONE;
}

EXPORT void FPDF_RenderPage_Close(void* handle) {
    Page* page = handle;
    if (page)
        page->progressive_status = RENDER_READY;
}

EXPORT int FPDF_GetFormType(void* handle) {
    Document* document = handle;
    int type = FORMTYPE_NONE;
    if (!document)
        return type;
    fz_var(type);
    fz_try(context) {
        pdf_obj* root = pdf_dict_get(context, pdf_trailer(context, document->pdf), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(context, root, PDF_NAME(AcroForm));
        if (pdf_is_dict(context, form)) {
            if (!pdf_dict_get(context, form, PDF_NAME(XFA)))
                type = FORMTYPE_ACRO_FORM;
            else if (pdf_to_bool(context, pdf_dict_gets(context, root, "NeedsRendering")))
                type = FORMTYPE_XFA_FULL;
            else
                type = FORMTYPE_XFA_FOREGROUND;
        }
    }
    fz_catch(context) {
        type = FORMTYPE_NONE;
    }
    return type;
}

/* The form-fill callbacks are not used: the stand-in draws fields from their appearances. */
EXPORT void* FPDFDOC_InitFormFillEnvironment(void* document, void* form_fill_info) {
    if (!document || !form_fill_info)
        return NULL;
    FormHandle* form = malloc(sizeof *form);
    if (form)
        form->document = document;
    return form;
}

EXPORT void FPDFDOC_ExitFormFillEnvironment(void* form) {
    free(form);
}

#ifndef STAND_IN_WITHOUT_FFLDRAW
EXPORT void FPDF_FFLDraw(void* form, void* bitmap, void* page, int start_x, int start_y, int size_x,
                         int size_y, int rotate, int flags) {
    if (!form)
        return;
    draw_layer(bitmap, page, start_x, start_y, size_x, size_y, rotate, flags, LAYER_FORM, NULL);
}
#endif
