// What painting an element left in the device image, kept so that painting the same element over the same
// pixels again is a copy. QPainter's result at a pixel depends only on the element and on what the pixel
// held, and moving an element by whole pixels moves its pixels with it, so one entry serves every place.
#ifndef EPPAINTCACHE_H
#define EPPAINTCACHE_H

#include <QColor>
#include <QGlyphRun>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QSet>
#include <QTransform>

#include <vector>

class EPNode;

class EPPaintCache
{
public:
    // Everything a paint depends on besides the pixels below it, with the whole-pixel move taken out.
    struct Key {
        int kind = 0;
        QRect rect;
        QRgb color = 0;
        QRgb penColor = 0;
        qreal penWidth = 0;
        qreal radius = 0;
        QPointF position;
        QGlyphRun glyphs;
        qint64 image = 0;
        QPointF fraction;
        float opacity = 1.0f;
        uint hash = 0;

        bool operator==(const Key &other) const;
    };

    // The key of a node painted with transform and opacity; false for what is not kept (painted items,
    // gradients, turned or scaled elements). origin is the whole-pixel move the key leaves out.
    static bool keyOf(const EPNode *node, int kind, const QTransform &transform, float opacity, Key *key,
                      QPoint *origin);

    // Puts back what painting key at origin left in region, when region holds what it held before that
    // paint; false, with nothing changed, otherwise.
    bool restore(const Key &key, const QPoint &origin, const QRegion &region, QImage &device);
    // The pixels of region, to hand to store() once the element is painted; null when too big to keep, or
    // when key is painted for the first time: what is painted once only (typed text) costs no copies.
    QImage before(const Key &key, const QRegion &region, const QImage &device);
    void store(const Key &key, const QPoint &origin, const QRegion &region, const QImage &before,
               const QImage &device);
    void clear();

    qsizetype bytes() const { return m_bytes; }

private:
    struct Entry {
        Key key;
        QRegion region; // relative to the element's origin
        QImage before;  // both of region's bounding size
        QImage after;
        quint64 lastUsed = 0;
    };

    void evict(qsizetype needed);

    std::vector<Entry> m_entries;
    QSet<uint> m_seen; // hashes of keys painted before
    qsizetype m_bytes = 0;
    quint64 m_uses = 0;
};

#endif
