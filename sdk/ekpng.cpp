/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekpng.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devroot.h"

#define EK_LOG_TAG "ekpng"
#include "eklog.h"
#include "eksdk_private.h"

/* libpng reports errors by longjmp, so the functions that decode keep to plain C data: nothing with a
 * destructor lives in a frame that a decoder error jumps over. */

namespace {

/* What a page can need from the decoder. Pages are screen-sized pictures; a document may be larger and cropped,
 * but not beyond this in either direction (a row then takes at most 64 KiB). */
const png_uint_32 max_width = 16384;
const png_uint_32 max_height = 16384;
/* No chunk of a page needs more memory than this. */
const png_alloc_size_t max_chunk_bytes = 1024 * 1024;

/* Pages are drawn from the image data and the palette alone. The ancillary chunks (texts, profiles and the
 * like) are skipped unread: this libpng only warns about a chunk over the size limit and then allocates and
 * clears what its header claims, so a few bytes of file could take gigabytes. */
void limit_decoder(png_structp png)
{
    png_set_user_limits(png, max_width, max_height);
    png_set_chunk_malloc_max(png, max_chunk_bytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
}

/* Opens a page for reading: only a regular file, which cannot block the open or the reads the way a FIFO or a
 * device can; NULL otherwise. */
FILE *open_regular(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return NULL;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

/* The part of the document that lands on the screen. */
struct window {
    int screen_x, screen_y; /* where the first drawn pixel goes */
    int src_col, src_row;   /* the document pixel drawn there */
    int width, height;      /* pixels drawn in each direction */
};

void on_error(png_structp png, png_const_charp message)
{
    ekpng *p = static_cast<ekpng *>(png_get_error_ptr(png));
    snprintf(p->error, sizeof p->error, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

/* Benign problems (unknown profiles, stray chunks) are not worth a line on every page. */
void on_warning(png_structp, png_const_charp) {}

void release(ekpng *p)
{
    free(p->row_data);
    if (p->png)
        png_destroy_read_struct(&p->png, p->info ? &p->info : NULL, NULL);
    if (p->f && p->f != stdin)
        fclose(p->f);
    free(p);
}

int palette_size(const ekpng *p)
{
    png_colorp palette;
    int n = 0;
    if (png_get_color_type(p->png, p->info) != PNG_COLOR_TYPE_PALETTE ||
        !png_get_PLTE(p->png, p->info, &palette, &n))
        return 0;
    return n;
}

/* The pixel layout of the header, or -1 after the unsupported-format line. */
int pick_format(const ekpng *p)
{
    const int bits = png_get_bit_depth(p->png, p->info);
    const int channels = png_get_channels(p->png, p->info);
    const int palette = palette_size(p);
    if (png_get_color_type(p->png, p->info) == PNG_COLOR_TYPE_PALETTE) {
        if (bits == 1 && palette == 2)
            return EKPNG_PALETTE_2;
        if (bits == 2 && palette == 4)
            return EKPNG_PALETTE_4;
        if (bits == 4 && palette >= 1 && palette <= 16)
            return EKPNG_PALETTE_16;
        if (bits == 8 && palette == 256)
            return EKPNG_PALETTE_256;
    } else if (channels == 1 && bits < 8) {
        if (bits == 1)
            return EKPNG_Y1;
        if (bits == 2)
            return EKPNG_Y2;
        if (bits == 4)
            return EKPNG_Y4;
    } else if (bits == 8) {
        switch (channels) {
        case 1: return EKPNG_Y8;
        case 2: EK_LOG("Warning: ignoring alpha channel in greyscale image\n"); return EKPNG_YA88;
        case 3: return EKPNG_RGB888;
        case 4: EK_LOG("Warning: ignoring alpha channel in colour image\n"); return EKPNG_RGBA8888;
        }
    }
    EK_LOG("Unsupported pixel format: channels=%d bits=%d palette=%d\n", channels, bits, palette);
    return -1;
}

/* Creates the decoder, reads the header and checks the layout; 0 or -1 after its line. */
int start_decoder(ekpng *p)
{
    /* The decoder must be the library this program runs with: libpng refuses a foreign version string. */
    p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, p, on_error, on_warning);
    if (!p->png) {
        EK_LOG("failed to initialise PNG\n");
        return -1;
    }
    p->info = png_create_info_struct(p->png);
    if (!p->info) {
        EK_LOG("failed to initialise PNG info\n");
        return -1;
    }
    if (setjmp(png_jmpbuf(p->png))) {
        EK_LOG("Error processing PNG file\n");
        return -1;
    }
    limit_decoder(p->png);
    png_init_io(p->png, p->f);
    png_read_info(p->png, p->info);

    p->row_bytes = png_get_rowbytes(p->png, p->info);
    p->row_data = static_cast<png_bytep>(malloc(p->row_bytes ? p->row_bytes : 1));
    if (!p->row_data) {
        EK_LOG("failed to allocate row buffer\n");
        return -1;
    }
    if (png_get_interlace_type(p->png, p->info) != PNG_INTERLACE_NONE) {
        EK_LOG("Interlaced format is not supported\n");
        return -1;
    }
    const int format = pick_format(p);
    if (format < 0)
        return -1;
    p->format = static_cast<ekpng_format>(format);
    return 0;
}

/* Screen position, first document pixel and size of what is drawn, from the offset and the crop. The crop is
 * also kept inside the document, so that a crop larger than the image never reads past a row or the file. */
window place(const epdoc *doc, int screen_w, int screen_h)
{
    const ekep_rect &crop = doc->opt.crop;
    const int ox = doc->opt.offset.x;
    const int oy = doc->opt.offset.y;
    window w;
    w.screen_x = ox + crop.a.x;
    if (ox < 0 && w.screen_x < 0)
        w.screen_x = 0;
    w.src_col = ox < 0 ? (-ox > crop.a.x ? -ox : crop.a.x) : (crop.a.x > 0 ? crop.a.x : 0);
    w.screen_y = oy + crop.a.y;
    if (oy < 0 && w.screen_y < 0)
        w.screen_y = 0;
    w.src_row = oy < 0 ? (-oy > crop.a.y ? -oy : crop.a.y) : (crop.a.y > 0 ? crop.a.y : 0);

    const int end_col = crop.b.x < doc->width ? crop.b.x : doc->width;
    const int end_row = crop.b.y < doc->height ? crop.b.y : doc->height;
    w.width = end_col - w.src_col;
    if (screen_w - w.screen_x < w.width)
        w.width = screen_w - w.screen_x;
    w.height = end_row - w.src_row;
    if (screen_h - w.screen_y < w.height)
        w.height = screen_h - w.screen_y;
    return w;
}

/* A pixel on its way to the screen is a cell: the bytes the framebuffer holds for it (ekdraw_get_cell_size of
 * them), kept in the first bytes of a uint32_t. Where pixels are not plain cells (colour filters, 24-bit
 * cells) a cell is the ekdraw_color itself, drawn pixel by pixel. Tables of cells for every grey level, palette
 * entry and colour channel are made once per drawing; decoded rows are converted through them straight into
 * the framebuffer where its rows run as the document's do, or else into a batch that goes to the screen at
 * once. */
struct colour_tables {
    uint32_t grey[256];
    uint32_t palette[256];
    uint32_t red[256], green[256], blue[256]; /* a colour's cell is the sum: the channels' bytes never overlap */
    uint32_t samples[256];                    /* each sample value of a packed format (grey or palette) */
    /* The cells of the samples in each byte value, packed_size bytes a value and no gap: a small table keeps
     * its loads clear of the stores to the screen. */
    uint8_t packed[256 * 32];
    int packed_size;
    int cell;      /* bytes of a cell on the screen; 0: cells are colours */
    uint8_t *rows; /* batch rows of the window's width */
    int batch;
    int pending;     /* rows converted and not yet drawn */
    int next_y;      /* the screen row of the first pending row */
    uint8_t *direct; /* the framebuffer address of the next row when rows go straight there */
    ptrdiff_t pitch;
};

/* Rows are drawn a batch at a time; a batch takes no more than this. */
const size_t batch_bytes = 256 * 1024;
const int max_batch = 32;

uint32_t cell_of(const ekdraw *draw, const colour_tables *t, ekdraw_color colour)
{
    uint32_t v = 0;
    if (t->cell) {
        uint8_t cell[4];
        ekdraw_get_cell(draw, colour, cell);
        memcpy(&v, cell, sizeof v);
    } else {
        memcpy(&v, &colour, sizeof v);
    }
    return v;
}

/* Bits of a sample of the packed formats, whose rows are converted a byte at a time; 0 for the others. */
int sample_bits(ekpng_format format)
{
    switch (format) {
    case EKPNG_Y1:
    case EKPNG_PALETTE_2: return 1;
    case EKPNG_Y2:
    case EKPNG_PALETTE_4: return 2;
    case EKPNG_Y4:
    case EKPNG_PALETTE_16: return 4;
    case EKPNG_Y8:
    case EKPNG_PALETTE_256: return 8;
    default: return 0;
    }
}

void make_tables(const ekpng *p, const ekdraw *draw, colour_tables *t)
{
    /* Only the tables the format reads: on a small page making them is a good part of the work. */
    t->cell = ekdraw_get_cell_size(draw);
    const bool palette = png_get_color_type(p->png, p->info) == PNG_COLOR_TYPE_PALETTE;
    const bool colour = p->format == EKPNG_RGB888 || p->format == EKPNG_RGBA8888;
    if (!palette && !colour)
        for (int i = 0; i < 256; i++)
            t->grey[i] = cell_of(draw, t, ekdraw_get_grey(draw, i));
    if (palette) {
        const ekdraw_color black = ekdraw_get_color(draw, 0, 0, 0);
        png_colorp entries = NULL;
        int n = 0;
        png_get_PLTE(p->png, p->info, &entries, &n);
        /* Indexes past the palette (a damaged file) show black. */
        for (int i = 0; i < 256; i++)
            t->palette[i] = cell_of(draw, t, i < n ? ekdraw_get_color(draw, entries[i].red, entries[i].green,
                                                                      entries[i].blue)
                                                   : black);
    }
    if (t->cell && colour) {
        for (unsigned i = 0; i < 256; i++) {
            t->red[i] = cell_of(draw, t, ekdraw_get_color(draw, i, 0, 0));
            t->green[i] = cell_of(draw, t, ekdraw_get_color(draw, 0, i, 0));
            t->blue[i] = cell_of(draw, t, ekdraw_get_color(draw, 0, 0, i));
        }
    }

    const int bits = sample_bits(p->format);
    t->packed_size = 0;
    if (!bits)
        return;
    const bool grey = p->format == EKPNG_Y1 || p->format == EKPNG_Y2 || p->format == EKPNG_Y4 ||
                      p->format == EKPNG_Y8;
    for (int v = 0; v < (1 << bits); v++)
        t->samples[v] = !grey ? t->palette[v]
                        : t->grey[bits == 1 ? 255 * v
                                  : bits == 2 ? ekdraw_grey_4[v]
                                  : bits == 4 ? ekdraw_grey_16[v]
                                              : v];
    const int size = t->cell ? t->cell : 4;
    const int per_byte = 8 / bits;
    t->packed_size = per_byte * size;
    for (int b = 0; b < 256; b++)
        for (int k = 0; k < per_byte; k++) {
            const unsigned v = (b >> (8 - bits * (k + 1))) & ((1u << bits) - 1);
            memcpy(&t->packed[b * t->packed_size + k * size], &t->samples[v], size);
        }
}

template <int B> inline uint8_t *put(uint8_t *out, uint32_t cell)
{
    memcpy(out, &cell, B);
    return out + B;
}

/* The cells of n whole bytes of a packed row, K bytes of them for each byte. Cells shorter than a word are
 * gathered into words first: one wide store in place of several narrow ones. */
template <int K> uint8_t *expand(const png_byte *src, int n, const uint8_t *packed, uint8_t *out)
{
    int i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (K < 8) {
        const int group = 8 / K;
        for (; i + group <= n; i += group, out += 8) {
            uint64_t word = 0;
#pragma GCC unroll 8
            for (int k = 0; k < group; k++) {
                uint64_t cells = 0;
                memcpy(&cells, packed + src[i + k] * K, K);
                word |= cells << (8 * K * k);
            }
            memcpy(out, &word, 8);
        }
    }
#endif
    for (; i < n; i++, out += K)
        memcpy(out, packed + src[i] * K, K);
    return out;
}

/* Samples first to last of a row of BITS-bit samples, the most significant end of each byte first: whole
 * bytes through the byte table, the ends one by one. */
template <int B, int BITS>
void unpack(const png_byte *row, int first, int last, const colour_tables *t, uint8_t *out)
{
    const int per_byte = 8 / BITS;
    const unsigned mask = (1u << BITS) - 1;
    int c = first;
    for (; c < last && c % per_byte; c++)
        out = put<B>(out, t->samples[(row[c / per_byte] >> (8 - BITS * (c % per_byte + 1))) & mask]);
    const int bytes = (last - c) / per_byte;
    out = expand<per_byte * B>(row + c / per_byte, bytes, t->packed, out);
    for (c += bytes * per_byte; c < last; c++)
        out = put<B>(out, t->samples[(row[c / per_byte] >> (8 - BITS * (c % per_byte + 1))) & mask]);
}

/* One decoded row's window as cells of B bytes. */
template <int B>
void convert(const ekpng *p, const ekdraw *draw, const colour_tables *t, int first, int last, uint8_t *out)
{
    const png_byte *row = p->row_data;
    switch (p->format) {
    case EKPNG_Y1:
    case EKPNG_PALETTE_2: unpack<B, 1>(row, first, last, t, out); break;
    case EKPNG_Y2:
    case EKPNG_PALETTE_4: unpack<B, 2>(row, first, last, t, out); break;
    case EKPNG_Y4:
    case EKPNG_PALETTE_16: unpack<B, 4>(row, first, last, t, out); break;
    case EKPNG_Y8:
    case EKPNG_PALETTE_256: unpack<B, 8>(row, first, last, t, out); break;
    case EKPNG_YA88:
        for (int c = first; c < last; c++)
            out = put<B>(out, t->grey[row[2 * c]]);
        break;
    case EKPNG_RGB888:
    case EKPNG_RGBA8888: {
        const int stride = p->format == EKPNG_RGB888 ? 3 : 4;
        const png_byte *px = row + stride * first;
        if (t->cell) {
            for (int c = first; c < last; c++, px += stride)
                out = put<B>(out, t->red[px[0]] + t->green[px[1]] + t->blue[px[2]]);
        } else {
            for (int c = first; c < last; c++, px += stride)
                out = put<B>(out, cell_of(draw, t, ekdraw_get_color(draw, px[0], px[1], px[2])));
        }
        break;
    }
    }
}

/* Draws the pending rows of the batch; rows that went straight to the framebuffer are drawn already. */
void flush_rows(ekdraw *draw, colour_tables *t, const window *w)
{
    if (t->direct) {
        /* nothing left to draw */
    } else if (t->cell) {
        ekdraw_put_cells(draw, w->screen_x, t->next_y, t->rows, w->width, t->pending);
    } else {
        const ekdraw_color *colours = reinterpret_cast<const ekdraw_color *>(t->rows);
        for (int r = 0; r < t->pending; r++)
            for (int i = 0; i < w->width; i++) {
                const ekep_point pt = {w->screen_x + i, t->next_y + r};
                ekdraw_set_pixel(draw, colours[static_cast<size_t>(r) * w->width + i], &pt);
            }
    }
    t->next_y += t->pending;
    t->pending = 0;
}

/* Converts one decoded row's window onto the screen, or into the batch; a full batch goes to the screen. */
void draw_row(const ekpng *p, ekdraw *draw, colour_tables *t, const window *w)
{
    const int size = t->cell ? t->cell : static_cast<int>(sizeof(ekdraw_color));
    uint8_t *out = t->direct ? t->direct : t->rows + static_cast<size_t>(t->pending) * w->width * size;
    const int first = w->src_col;
    const int last = w->src_col + w->width;
    switch (t->cell) {
    case 1: convert<1>(p, draw, t, first, last, out); break;
    case 2: convert<2>(p, draw, t, first, last, out); break;
    default: convert<4>(p, draw, t, first, last, out); break;
    }
    if (t->direct)
        t->direct += t->pitch;
    if (++t->pending == t->batch)
        flush_rows(draw, t, w);
}

/* Decodes up to the window's last row, drawing the window's rows; -1 after a decoder error, which leaves what
 * was drawn before the damage on the screen. */
int decode_window(ekpng *p, ekdraw *draw, colour_tables *t, const window *w)
{
    t->next_y = w->screen_y;
    if (setjmp(png_jmpbuf(p->png))) {
        flush_rows(draw, t, w);
        p->broken = 1;
        EK_LOG("Error decoding PNG image data: %s\n", p->error);
        return -1;
    }
    while (p->rows_read < w->src_row) {
        png_read_row(p->png, p->row_data, NULL);
        p->rows_read++;
    }
    for (int i = 0; i < w->height; i++) {
        png_read_row(p->png, p->row_data, NULL);
        p->rows_read++;
        draw_row(p, draw, t, w);
    }
    flush_rows(draw, t, w);
    return 0;
}

ekpng *priv_of(const epdoc *doc)
{
    assert(doc);
    assert(doc->priv);
    return static_cast<ekpng *>(doc->priv);
}

} // namespace

int epdoc_open_png(epdoc *doc, const char *file)
{
    assert(doc);
    if (file ? epdoc_extcmp(file, ".png") != 0 : (!doc->opt.doc_type || strcmp(doc->opt.doc_type, "png") != 0))
        return -1;

    ekpng *p = static_cast<ekpng *>(calloc(1, sizeof *p));
    if (!p) {
        EK_LOG("Failed to allocate ekpng\n");
        return -1;
    }
    if (file) {
        char *mapped = devroot_path_dup(file);
        p->f = mapped ? open_regular(mapped) : NULL;
        free(mapped);
    } else {
        p->f = stdin;
    }
    if (!p->f) {
        EK_LOG("failed to open file: %s\n", file ? file : "(stdin)");
        free(p);
        return -1;
    }
    if (start_decoder(p) != 0) {
        release(p);
        return -1;
    }
    doc->fbdraw = epdoc_ekpng_fbdraw;
    doc->update = epdoc_ekpng_update;
    doc->close = epdoc_ekpng_close;
    doc->width = static_cast<int>(png_get_image_width(p->png, p->info));
    doc->height = static_cast<int>(png_get_image_height(p->png, p->info));
    doc->priv = p;
    return 0;
}

int epdoc_ekpng_fbdraw(epdoc *doc, ekdraw *draw)
{
    ekpng *p = priv_of(doc);
    assert(draw);
    if (doc->opt.do_auto_rotate)
        epdoc_auto_rotate(doc, draw);
    else if (doc->opt.rotation_angle >= 0)
        ekdraw_set_rotation(draw, doc->opt.rotation_angle);
    epdoc_align_offset(doc, draw);
    if (doc->opt.do_fill_background)
        ekdraw_fill_screen(draw, doc->opt.background);

    const window w = place(doc, ekdraw_get_xres(draw), ekdraw_get_yres(draw));
    if (w.width <= 0 || w.height <= 0)
        return 0;
    if (p->broken) {
        EK_LOG("Error decoding PNG image data: %s\n", p->error);
        return -1;
    }
    /* Rows come from the file one after another; those already decoded cannot be read again. */
    if (w.src_row < p->rows_read) {
        EK_LOG("rows already decoded, open the document again to draw it\n");
        return -1;
    }
    colour_tables *tables = static_cast<colour_tables *>(malloc(sizeof *tables));
    if (!tables) {
        EK_LOG("failed to allocate colour tables\n");
        return -1;
    }
    make_tables(p, draw, tables);
    tables->pending = 0;
    tables->rows = NULL;
    tables->direct = tables->cell ? ekdraw_cells_rows(draw, w.screen_x, w.screen_y, w.width, w.height,
                                                      &tables->pitch)
                                  : NULL;
    if (tables->direct) {
        tables->batch = max_batch;
    } else {
        const size_t row_bytes =
            static_cast<size_t>(w.width) * (tables->cell ? tables->cell : sizeof(ekdraw_color));
        tables->batch = static_cast<int>(batch_bytes / row_bytes);
        tables->batch = tables->batch < 1 ? 1 : tables->batch > max_batch ? max_batch : tables->batch;
        tables->rows = static_cast<uint8_t *>(malloc(row_bytes * tables->batch));
        if (!tables->rows) {
            EK_LOG("failed to allocate colour tables\n");
            free(tables);
            return -1;
        }
    }
    const int ret = decode_window(p, draw, tables, &w);
    free(tables->rows);
    free(tables);
    return ret;
}

int epdoc_ekpng_update(epdoc *doc, ekdraw *draw)
{
    priv_of(doc);
    assert(draw);
    ekep *ep = ekdraw_get_ekep(draw);
    if (!ep) {
        EK_LOG("no controller attached for the update\n");
        return -1;
    }
    if (doc->opt.do_fill_background)
        return ekep_update_screen(ep, doc->opt.wfid);
    const int screen_w = ekdraw_get_xres(draw);
    const int screen_h = ekdraw_get_yres(draw);
    const ekep_rect &crop = doc->opt.crop;
    const ekep_point &o = doc->opt.offset;
    ekep_rect area;
    area.a.x = o.x + crop.a.x > 0 ? o.x + crop.a.x : 0;
    area.a.y = o.y + crop.a.y > 0 ? o.y + crop.a.y : 0;
    area.b.x = o.x + crop.b.x < screen_w ? o.x + crop.b.x : screen_w;
    area.b.y = o.y + crop.b.y < screen_h ? o.y + crop.b.y : screen_h;
    return ekep_update(ep, &area, doc->opt.wfid);
}

void epdoc_ekpng_close(epdoc *doc)
{
    release(priv_of(doc));
    doc->priv = NULL;
}
