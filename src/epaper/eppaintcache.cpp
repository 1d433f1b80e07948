/*
 * Saves repeated painting by keeping the pixels from before and after a node's paint and copying
 * the result when the same node meets the same background. keyOf() describes the paint and comes
 * first; restore() then looks for a match. On a miss the order is before(), the paint itself, then
 * store() with the same region. Pixels are handled as two bytes each, so the device image has to
 * be RGB16.
 */
#include "epaper/eppaintcache.h"

#include "epaper/epglyphnode.h"
#include "epaper/epimagenode.h"
#include "epaper/epnode.h"
#include "epaper/eprectanglenode.h"

#include <QHash>

#include <cmath>
#include <cstring>

namespace {

// Both copies of every entry together: a few pages' worth of buttons and labels.
const qsizetype MaxBytes = 16 << 20;
// Larger paints are rare and would push out many small ones.
const qint64 MaxEntryPixels = 256 * 1024;
// restore() walks through the entries one by one, so this also bounds the cost of a miss.
const size_t MaxEntries = 512;
const int MaxSeen = 8192;

// Leaves out pen width, radius, position, fraction and opacity. That only makes more keys share a
// hash, as operator== compares those fields too.
uint hashOf(const EPPaintCache::Key &key)
{
    uint h = qHash(key.kind);
    h = qHash(key.rect.x(), h) ^ qHash(key.rect.y(), h * 31) ^ qHash(key.rect.width() * 65537 + key.rect.height(), h);
    h = qHash(key.color, h) ^ qHash(key.penColor, h * 7) ^ qHash(key.image, h * 13);
    const QVector<quint32> indexes = key.glyphs.glyphIndexes();
    return qHashRange(indexes.cbegin(), indexes.cend(), h);
}

// Whether image holds in region (shifted by origin) what copy holds at the same place of its bounds.
bool samePixels(const QImage &image, const QRegion &region, const QPoint &origin, const QImage &copy,
                const QPoint &copyOrigin)
{
    for (const QRect &r : region) {
        const size_t bytes = size_t(r.width()) * 2;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // Region plus origin gives the place in the image, region minus copyOrigin the place
            // in the copy: with origin (100, 50) and copyOrigin (2, 3), point (2, 3) compares
            // pixel (102, 53) with (0, 0).
            const uchar *a = image.constScanLine(y + origin.y()) + (r.x() + origin.x()) * 2;
            const uchar *b = copy.constScanLine(y - copyOrigin.y()) + (r.x() - copyOrigin.x()) * 2;
            if (std::memcmp(a, b, bytes) != 0)
                return false;
        }
    }
    return true;
}

// Copies region of from (at fromOrigin) to to (at toOrigin), both RGB16.
void copyPixels(const QImage &from, const QPoint &fromOrigin, QImage &to, const QPoint &toOrigin,
                const QRegion &region)
{
    for (const QRect &r : region) {
        const size_t bytes = size_t(r.width()) * 2;
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(to.scanLine(y - toOrigin.y()) + (r.x() - toOrigin.x()) * 2,
                        from.constScanLine(y - fromOrigin.y()) + (r.x() - fromOrigin.x()) * 2, bytes);
    }
}

} // namespace

bool EPPaintCache::Key::operator==(const Key &other) const
{
    return hash == other.hash && kind == other.kind && rect == other.rect && color == other.color
        && penColor == other.penColor && penWidth == other.penWidth && radius == other.radius
        && position == other.position && image == other.image && fraction == other.fraction
        && opacity == other.opacity && glyphs == other.glyphs;
}

bool EPPaintCache::keyOf(const EPNode *node, int kind, const QTransform &transform, float opacity, Key *key,
                         QPoint *origin)
{
    // Scaling or rotation would change the pixels, and the key has no field for either.
    if (transform.type() > QTransform::TxTranslate)
        return false;
    *key = Key();
    key->kind = kind;
    key->opacity = opacity;
    key->rect = node->rect;
    switch (kind) {
    case EPNode::RectangleKind: {
        const auto *rectangle = static_cast<const EPRectangleNode *>(node);
        // Gradient stops are not part of the key, so such rectangles must not be cached.
        if (rectangle->gradientStops.size() >= 2)
            return false;
        key->color = rectangle->color.rgba();
        key->penColor = rectangle->penColor.isValid() ? rectangle->penColor.rgba() : 0;
        key->penWidth = rectangle->penWidth;
        key->radius = rectangle->radius;
        break;
    }
    case EPNode::GlyphKind: {
        const auto *glyph = static_cast<const EPGlyphNode *>(node);
        key->color = glyph->color.rgba();
        key->position = glyph->position;
        key->glyphs = glyph->glyphRun;
        break;
    }
    case EPNode::ImageKind:
        // Identifies the image contents without reading the pixels.
        key->image = static_cast<const EPImageNode *>(node)->scaledImage.cacheKey();
        break;
    default:
        return false;
    }
    // Splits the offset into whole pixels, which only move the result, and a fraction, which
    // changes how edges are rasterised. An offset of -2.25 gives -3 and 0.75. The limit below
    // keeps the conversion to int in range.
    const qreal x = std::floor(transform.dx()), y = std::floor(transform.dy());
    if (std::abs(x) > 1e6 || std::abs(y) > 1e6)
        return false;
    *origin = QPoint(int(x), int(y));
    key->fraction = QPointF(transform.dx() - x, transform.dy() - y);
    key->hash = hashOf(*key);
    return true;
}

bool EPPaintCache::restore(const Key &key, const QPoint &origin, const QRegion &region, QImage &device)
{
    if (region.isEmpty())
        return false;
    // Entries hold regions relative to the node's origin, so one entry serves the same node
    // anywhere on the screen.
    const QRegion relative = region.translated(-origin);
    for (Entry &entry : m_entries) {
        if (!(entry.key == key) || entry.region != relative)
            continue;
        const QPoint bounds = entry.region.boundingRect().topLeft();
        // Smoothed edges and opacity blend with what lies beneath, so the old result holds only
        // over the same background. The search goes on, as another entry may have the same key
        // over a different one.
        if (!samePixels(device, entry.region, origin, entry.before, bounds))
            continue;
        copyPixels(entry.after, bounds + origin, device, QPoint(), region);
        entry.lastUsed = ++m_uses;
        return true;
    }
    return false;
}

// Returns a null image when the paint is not to be cached, which store() then ignores.
QImage EPPaintCache::before(const Key &key, const QRegion &region, const QImage &device)
{
    const QRect bounds = region.boundingRect();
    if (region.isEmpty() || device.format() != QImage::Format_RGB16
        || qint64(bounds.width()) * bounds.height() > MaxEntryPixels)
        return QImage();
    // The first sight of a hash is only noted and the copy is made from the second on, so one-off
    // paints cost no memory. Emptying a full set just means that nodes have to be seen twice
    // again.
    if (!m_seen.contains(key.hash)) {
        if (m_seen.size() >= MaxSeen)
            m_seen.clear();
        m_seen.insert(key.hash);
        return QImage();
    }
    // Pixels of the box outside region stay uninitialised; comparing and copying go by region and
    // do not read them.
    QImage copy(bounds.size(), QImage::Format_RGB16);
    if (!copy.isNull())
        copyPixels(device, QPoint(), copy, bounds.topLeft(), region);
    return copy;
}

void EPPaintCache::store(const Key &key, const QPoint &origin, const QRegion &region, const QImage &before,
                         const QImage &device)
{
    if (before.isNull())
        return;
    Entry entry;
    entry.key = key;
    entry.region = region.translated(-origin);
    entry.before = before;
    entry.after = QImage(before.size(), QImage::Format_RGB16);
    if (entry.after.isNull())
        return;
    copyPixels(device, QPoint(), entry.after, region.boundingRect().topLeft(), region);
    const qsizetype size = entry.before.sizeInBytes() + entry.after.sizeInBytes();
    // Room is made before the size is added. An entry of 512 x 512 pixels takes 1 MiB for its two
    // copies, so it fits well within the limit.
    evict(size);
    entry.lastUsed = ++m_uses;
    m_bytes += size;
    m_entries.push_back(std::move(entry));
}

void EPPaintCache::evict(qsizetype needed)
{
    while (!m_entries.empty() && (m_bytes + needed > MaxBytes || m_entries.size() >= MaxEntries)) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->lastUsed < oldest->lastUsed)
                oldest = it;
        }
        // The size is subtracted before the entry is overwritten. The last entry then fills the
        // gap, which is fine because age is held in lastUsed and not in the order.
        m_bytes -= oldest->before.sizeInBytes() + oldest->after.sizeInBytes();
        *oldest = std::move(m_entries.back());
        m_entries.pop_back();
    }
}

void EPPaintCache::clear()
{
    m_entries.clear();
    m_seen.clear();
    // Has to go to 0 together with the entries, or evict() would throw out new ones too early.
    m_bytes = 0;
}
