// Rectangles of Qt Quick (Rectangle items, text selections, ...) painted with QPainter.
#ifndef EPRECTANGLENODE_H
#define EPRECTANGLENODE_H

#include "epaper/epnode.h"

#include <QColor>
#include <QGradientStops>
#include <private/qsgadaptationlayer_p.h>

// Holds a rectangle's appearance between scene graph updates; the setters fill the public fields,
// which update() and paint() read, as does the renderer's shortcut for plain fills.
class EPRectangleNode : public QSGInternalRectangleNode, public EPNode
{
public:
    EPRectangleNode();

    void setRect(const QRectF &rect) override;
    void setColor(const QColor &color) override;
    void setPenColor(const QColor &color) override;
    void setPenWidth(qreal width) override;
    void setGradientStops(const QGradientStops &stops) override;
    void setGradientVertical(bool vertical) override;
    void setRadius(qreal radius) override;
    void setAntialiasing(bool antialiasing) override;
    void setAligned(bool aligned) override;
    void update() override;

    void paint(QPainter *painter) override;

    QColor color = Qt::transparent;
    QColor penColor = Qt::transparent;
    // Zero means no border, whatever penColor holds.
    qreal penWidth = 0;
    // Zero or less gives square corners.
    qreal radius = 0;
    // Replaces color only when it has at least two stops.
    QGradientStops gradientStops;
};

#endif
