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

/* Colours of every grey level and palette entry, made once per drawing. */
struct colour_tables {
    ekdraw_color grey[256];
    ekdraw_color palette[256];
};

void make_tables(const ekpng *p, const ekdraw *draw, colour_tables *t)
{
    for (int i = 0; i < 256; i++)
        t->grey[i] = ekdraw_get_grey(draw, i);
    const ekdraw_color black = ekdraw_get_color(draw, 0, 0, 0);
    png_colorp entries = NULL;
    int n = 0;
    if (png_get_color_type(p->png, p->info) == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(p->png, p->info, &entries, &n);
    /* Indexes past the palette (a damaged file) show black. */
    for (int i = 0; i < 256; i++)
        t->palette[i] = i < n ? ekdraw_get_color(draw, entries[i].red, entries[i].green, entries[i].blue) : black;
}

/* Sample c of a row of sub-byte samples, the most significant end of each byte first. */
inline unsigned sample(const png_byte *row, int c, int bits)
{
    const int per_byte = 8 / bits;
    const int shift = 8 - bits * (c % per_byte + 1);
    return (row[c / per_byte] >> shift) & ((1u << bits) - 1);
}

/* Writes one decoded row's window to the screen row y. */
void draw_row(const ekpng *p, ekdraw *draw, const colour_tables *t, const window *w, int y)
{
    const png_byte *row = p->row_data;
    ekep_point pt = {w->screen_x, y};
    const int first = w->src_col;
    const int last = w->src_col + w->width;
    switch (p->format) {
    case EKPNG_Y1:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->grey[sample(row, c, 1) ? 255 : 0], &pt);
        break;
    case EKPNG_Y2:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->grey[ekdraw_grey_4[sample(row, c, 2)]], &pt);
        break;
    case EKPNG_Y4:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->grey[ekdraw_grey_16[sample(row, c, 4)]], &pt);
        break;
    case EKPNG_Y8:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->grey[row[c]], &pt);
        break;
    case EKPNG_YA88:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->grey[row[2 * c]], &pt);
        break;
    case EKPNG_RGB888:
    case EKPNG_RGBA8888: {
        const int stride = p->format == EKPNG_RGB888 ? 3 : 4;
        for (int c = first; c < last; c++, pt.x++) {
            const png_byte *px = row + stride * c;
            ekdraw_set_pixel(draw, ekdraw_get_color(draw, px[0], px[1], px[2]), &pt);
        }
        break;
    }
    case EKPNG_PALETTE_2:
    case EKPNG_PALETTE_4:
    case EKPNG_PALETTE_16: {
        const int bits = p->format == EKPNG_PALETTE_2 ? 1 : p->format == EKPNG_PALETTE_4 ? 2 : 4;
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->palette[sample(row, c, bits)], &pt);
        break;
    }
    case EKPNG_PALETTE_256:
        for (int c = first; c < last; c++, pt.x++)
            ekdraw_set_pixel(draw, t->palette[row[c]], &pt);
        break;
    }
}

/* Decodes up to the window's last row, drawing the window's rows; -1 after a decoder error, which leaves what
 * was drawn before the damage on the screen. */
int decode_window(ekpng *p, ekdraw *draw, const colour_tables *t, const window *w)
{
    if (setjmp(png_jmpbuf(p->png))) {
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
        draw_row(p, draw, t, w, w->screen_y + i);
    }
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
    const int ret = decode_window(p, draw, tables, &w);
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
