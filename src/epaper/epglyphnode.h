// Text runs of Qt Quick, drawn with the painter's own glyph rasteriser.
#ifndef EPGLYPHNODE_H
#define EPGLYPHNODE_H

#include "epaper/epnode.h"

#include <QColor>
#include <QGlyphRun>
#include <private/qsgadaptationlayer_p.h>

class EPGlyphNode : public QSGGlyphNode, public EPNode
{
public:
    EPGlyphNode();

    void setGlyphs(const QPointF &position, const QGlyphRun &glyphs) override;
    void setColor(const QColor &color) override;
    void setStyle(QQuickText::TextStyle style) override;
    void setStyleColor(const QColor &color) override;
    QPointF baseLine() const override;
    QRectF boundingRect() const override;
    void setBoundingRect(const QRectF &bounds) override;
    void setPreferredAntialiasingMode(AntialiasingMode mode) override;
    // Takes grayscale from the owner item's smooth(), so a changed setting counts only after this
    // call.
    void update() override;

    void paint(QPainter *painter) override;

    // The point given to setGlyphs(); paint() draws one font ascent above it.
    QPointF position;
    QColor color = Qt::black;
    // Kept with its bounding rectangle reset; EPPaintCache compares it as part of a key.
    QGlyphRun glyphRun;
};

#endif
