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
    /* The last image decoded at reduced size for this page, kept for the page's next bands. */
    fz_image* reduced_from;
    int reduced_factor;
    fz_image* reduced;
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

/* MuPDF's cache of fonts, decoded images and the like. A band of a large page decodes its own
 * slice of each image, which no later band uses: a store of MuPDF's default 256 MiB would fill
 * up with those. Fonts and images that pages share fit in far less. */
enum { STORE_BYTES = 64 << 20 };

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
    context = fz_new_context(&allocator, NULL, STORE_BYTES);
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
    memset(wrapper, 0, sizeof *wrapper);
    wrapper->page = page;
    wrapper->progressive_status = RENDER_READY;
    return wrapper;
}

EXPORT void FPDF_ClosePage(void* handle) {
    Page* page = handle;
    if (!page)
        return;
    fz_drop_image(context, page->reduced);
    fz_drop_image(context, page->reduced_from);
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

/* The page being drawn, for images decoded at reduced size. */
static Page* active_page;

/* MuPDF decodes most images straight to a reduced size when they are drawn small, but not
 * those with an indexed colour space: their samples are indices, which cannot be averaged, so
 * it decodes every sample and converts them all (a 35000 x 35000 scan takes gigabytes). Such
 * an image is decoded here row by row, each row looked up in the palette and averaged into
 * blocks of 2^factor x 2^factor pixels, as MuPDF's own reduction does for other images. */
enum { REDUCE_FROM_SAMPLES = 16 << 20, MAX_REDUCE_FACTOR = 6 };

/* MuPDF's choice: the largest factor that leaves the image larger than it is drawn. */
static int reduce_factor(fz_image* image, fz_matrix ctm) {
    float dw = sqrtf(ctm.a * ctm.a + ctm.b * ctm.b), dh = sqrtf(ctm.c * ctm.c + ctm.d * ctm.d);
    int factor = 0;
    while (factor < MAX_REDUCE_FACTOR && (image->w >> (factor + 1)) >= dw + 2 &&
           (image->h >> (factor + 1)) >= dh + 2)
        ++factor;
    return factor;
}

static int reducible(fz_context* ctx, fz_image* image) {
    fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
    if (!buffer || image->imagemask || image->use_colorkey || !image->colorspace ||
        !fz_colorspace_is_indexed(ctx, image->colorspace) || image->bpc > 8 || image->n != 1 ||
        (size_t)image->w * (size_t)image->h < REDUCE_FROM_SAMPLES)
        return 0;
    switch (buffer->params.type) {
        case FZ_IMAGE_RAW:
        case FZ_IMAGE_FAX:
        case FZ_IMAGE_FLATE:
        case FZ_IMAGE_LZW:
        case FZ_IMAGE_RLD:
        case FZ_IMAGE_JBIG2:
            return 1;
        default:
            return 0;
    }
}

/* Adds one row of indices (unpacked, one byte each) to the block sums, as palette colours. */
static void add_indexed_row(const unsigned char* row, int w, int factor, int base_n,
                            const unsigned char* colours, unsigned* sums) {
    for (int x = 0; x < w; ++x) {
        const unsigned char* colour = colours + row[x] * base_n;
        unsigned* sum = sums + (size_t)(x >> factor) * base_n;
        for (int c = 0; c < base_n; ++c)
            sum[c] += colour[c];
    }
}

static fz_image* reduce_indexed_image(fz_context* ctx, fz_image* image, int factor) {
    fz_colorspace* indexed = image->colorspace;
    fz_colorspace* base = indexed->u.indexed.base;
    int base_n = fz_colorspace_n(ctx, base);
    int high = indexed->u.indexed.high;
    int maxval = (1 << image->bpc) - 1;
    int w = image->w, h = image->h, block = 1 << factor;
    int out_w = (w + block - 1) >> factor, out_h = (h + block - 1) >> factor;
    fz_stream* volatile stream = NULL;
    fz_stream* volatile unpacked = NULL;
    fz_pixmap* volatile pixmap = NULL;
    unsigned char* volatile row = NULL;
    unsigned* volatile sums = NULL;
    fz_image* reduced = NULL;
    fz_var(stream);
    fz_var(unpacked);
    fz_var(pixmap);
    fz_var(row);
    fz_var(sums);
    fz_try(ctx) {
        /* Palette colours by sample value, the image's Decode applied as MuPDF applies it. */
        unsigned char colours[256 * FZ_MAX_COLORS];
        int add = 0, mul = 256;
        if (image->use_decode) {
            add = (int)(image->decode[0] * 256);
            mul = ((int)(image->decode[1] * 256) - add) / maxval;
        }
        for (int v = 0; v <= maxval; ++v) {
            int index = image->use_decode ? (add + (((v << 8) * mul) >> 8)) >> 8 : v;
            index = index < 0 ? 0 : index > high ? high : index;
            memcpy(colours + v * base_n, indexed->u.indexed.lookup + index * base_n, base_n);
        }
        stream = fz_open_image_decomp_stream_from_buffer(
            ctx, fz_compressed_image_buffer(ctx, image), NULL);
        unpacked = fz_unpack_stream(ctx, stream, image->bpc, w, h, 1, 1, 0, 0);
        pixmap = fz_new_pixmap(ctx, base, out_w, out_h, NULL, 0);
        row = fz_malloc(ctx, (size_t)w);
        sums = fz_calloc(ctx, (size_t)out_w * base_n, sizeof *sums);
        int ended = 0;
        for (int y = 0; y < h; ++y) {
            if (y % 256 == 0)
                poll_render(ctx);
            size_t got = ended ? 0 : fz_read(ctx, unpacked, row, (size_t)w);
            if (got < (size_t)w) {
                ended = 1; /* a truncated image is padded with zeros, as MuPDF pads it */
                memset(row + got, 0, (size_t)w - got);
            }
            add_indexed_row(row, w, factor, base_n, colours, sums);
            int last_of_block = (y + 1) % block == 0 || y + 1 == h;
            if (!last_of_block)
                continue;
            int rows = y % block + 1;
            unsigned char* out = pixmap->samples + (size_t)(y >> factor) * pixmap->stride;
            for (int bx = 0; bx < out_w; ++bx) {
                int cols = bx == out_w - 1 ? w - bx * block : block;
                unsigned count = (unsigned)(cols * rows);
                for (int c = 0; c < base_n; ++c) {
                    unsigned* sum = sums + (size_t)bx * base_n + c;
                    out[bx * base_n + c] = (unsigned char)((*sum + count / 2) / count);
                    *sum = 0;
                }
            }
        }
        if (image->interpolate)
            pixmap->flags |= FZ_PIXMAP_FLAG_INTERPOLATE;
        reduced = fz_new_image_from_pixmap(ctx, pixmap, image->mask);
        reduced->interpolate = image->interpolate;
    }
    fz_always(ctx) {
        fz_free(ctx, sums);
        fz_free(ctx, row);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_stream(ctx, unpacked);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return reduced;
}

/* The image as it should be drawn: reduced, from the page's cache when the last band made it. */
static fz_image* drawable_image(fz_context* ctx, fz_image* image, fz_matrix ctm) {
    Page* page = active_page;
    if (!page || !reducible(ctx, image))
        return fz_keep_image(ctx, image);
    int factor = reduce_factor(image, ctm);
    if (factor == 0)
        return fz_keep_image(ctx, image);
    if (page->reduced_from != image || page->reduced_factor != factor) {
        fz_image* reduced = reduce_indexed_image(ctx, image, factor);
        fz_drop_image(ctx, page->reduced);
        fz_drop_image(ctx, page->reduced_from);
        page->reduced = reduced;
        page->reduced_from = fz_keep_image(ctx, image);
        page->reduced_factor = factor;
    }
    return fz_keep_image(ctx, page->reduced);
}

static void polled_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                              float alpha, fz_color_params params) {
    poll_render(ctx);
    fz_image* drawn = drawable_image(ctx, image, ctm);
    fz_try(ctx) {
        drawing.fill_image(ctx, dev, drawn, ctm, alpha, params);
    }
    fz_always(ctx) {
        fz_drop_image(ctx, drawn);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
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
    active_page = page;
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
    active_page = NULL;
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
