#include "items/drawingarea.h"

#include "epaper/epframebuffer.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

#include <cmath>

namespace {

// Item positions are framebuffer pixels; halves round away from zero.
QPoint pixelAt(const QPointF &position)
{
    return QPoint(int(std::lround(position.x())), int(std::lround(position.y())));
}

QPen strokePen()
{
    return QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

DrawingArea::DrawingArea(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // A Qt Quick item takes neither mouse buttons nor touches by default, so without these two
    // calls the handlers below would never run.
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptTouchEvents(true);
}

void DrawingArea::setIsTouchscreen(bool touchscreen)
{
    if (touchscreen == m_isTouchscreen)
        return;
    m_isTouchscreen = touchscreen;
    emit touchChanged();
}

// Repainting the empty frames wipes every mark in the item's area.
void DrawingArea::clear()
{
    update();
}

void DrawingArea::paint(QPainter *painter)
{
    const int w = int(width());
    const int h = int(height());
    painter->fillRect(QRectF(0, 0, width(), height()), Qt::white);
    painter->setPen(QPen(QBrush(Qt::black), 2.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    // QRect corners are inclusive, hence 101 and 11: with w = 1000 the inner frame spans columns
    // 100 to 899 and leaves 100 pixels free on both sides.
    painter->drawRect(QRect(QPoint(100, 100), QPoint(w - 101, h - 101)));
    painter->drawRect(QRect(QPoint(10, 10), QPoint(w - 11, h - 11)));
}

// Touch mode draws with what Qt made of touches, pen mode with the digitizer's own mouse events.
bool DrawingArea::uses(QMouseEvent *event) const
{
    // Accepted even when the mode then refuses it, so the event does not pass on to an item
    // underneath.
    event->accept();
    const bool synthesized = event->source() != Qt::MouseEventNotSynthesized;
    return m_isTouchscreen == synthesized;
}

void DrawingArea::push()
{
    EPFramebuffer::instance()->sendUpdate(QRect(0, 0, int(width()), int(height())), EPFramebuffer::Mono,
                                          EPFramebuffer::PartialUpdate, false);
}

void DrawingArea::mousePressEvent(QMouseEvent *event)
{
    if (!uses(event))
        return;
    const QPoint at = pixelAt(event->localPos());
    QImage &image = EPFramebuffer::instance()->framebufferImage;
    if (!image.isNull()) {
        QPainter painter(&image);
        // The press mark is a square outline around the point: a press at (200, 300) gives corners
        // (188, 288) and (212, 312).
        painter.drawRect(QRectF(at - QPoint(12, 12), at + QPoint(12, 12)));
    }
    push();
    // The press position is not stored as the start of the stroke; m_lastX and m_lastY keep their
    // -1 until the first move.
    m_pressed = true;
}

void DrawingArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!uses(event)) {
        if (!m_isTouchscreen)
            qDebug() << "Got evento?";
        return;
    }
    // A move counts only after a press that passed the same mode test.
    if (!m_pressed)
        return;
    const QPoint at = pixelAt(event->localPos());
    // The first move after a press only starts the stroke.
    if (m_lastX < 0 || m_lastY < 0) {
        // Negative means no start yet. With moves to (10, 10) and (15, 12), the first is just
        // stored and the second draws the line between them.
        m_lastX = at.x();
        m_lastY = at.y();
        return;
    }
    QImage &image = EPFramebuffer::instance()->framebufferImage;
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.setPen(strokePen());
        painter.drawLine(QPoint(m_lastX, m_lastY), at);
    }
    // The end of this segment is the start of the next, which keeps the stroke unbroken.
    m_lastX = at.x();
    m_lastY = at.y();
    push();
}

void DrawingArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (!uses(event))
        return;
    m_pressed = false;
    // Back to the "no start" value, so the next stroke is not joined to the end of this one.
    m_lastX = -1;
    m_lastY = -1;
}

void DrawingArea::touchEvent(QTouchEvent *event)
{
    // Accepted in both modes: a touch whose beginning is refused brings the item no further
    // updates.
    event->accept();
    if (!m_isTouchscreen)
        return;
    QImage &image = EPFramebuffer::instance()->framebufferImage;
    if (!image.isNull()) {
        QPainter painter(&image);
        painter.setPen(strokePen());
        for (const QTouchEvent::TouchPoint &point : event->touchPoints()) {
            // The contact, enlarged around its centre so that a finger leaves a visible mark.
            const QSizeF size = point.ellipseDiameters() * 2.5;
            // Built at the origin and then centred on the contact: diameters of 8 by 6 give a mark
            // of 20 by 15 pixels.
            QRectF mark(QPointF(), size);
            mark.moveCenter(point.pos());
            switch (point.state()) {
            case Qt::TouchPointPressed:
                painter.setBrush(Qt::black);
                break;
            case Qt::TouchPointReleased:
                // The pen stays black, so a released finger leaves a white shape with a black
                // outline.
                painter.setBrush(Qt::white);
                break;
            case Qt::TouchPointMoved:
                painter.setBrush(Qt::NoBrush);
                break;
            default: // a point that stays still keeps the fill of the one before it
                break;
            }
            painter.drawRoundedRect(mark, size.height() / 2, size.width() / 2, Qt::AbsoluteSize);
        }
    }
    push();
}

Triangle::Triangle(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    // Setters just emit; these connections turn a change of colour or edge into a repaint.
    connect(this, &Triangle::colorChanged, this, [this] { update(); });
    connect(this, &Triangle::edgeChanged, this, [this] { update(); });
}

void Triangle::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
}

void Triangle::setEdge(Qt::Edges edge)
{
    if (edge == m_edge)
        return;
    m_edge = edge;
    emit edgeChanged();
}

void Triangle::paint(QPainter *painter)
{
    const qreal w = width();
    const qreal h = height();
    const QPointF centre(w / 2, h / 2);
    QPolygonF corners;
    // Compared as an integer because a corner is two flags joined, which is no single Qt::Edge
    // value.
    switch (int(m_edge)) {
    case Qt::TopEdge:
        // One edge takes the centre as apex: in a 20 by 10 item the top edge gives (10, 5), (0, 0)
        // and (20, 0).
        corners << centre << QPointF(0, 0) << QPointF(w, 0);
        break;
    case Qt::LeftEdge:
        corners << centre << QPointF(0, 0) << QPointF(0, h);
        break;
    case Qt::TopEdge | Qt::LeftEdge:
        // Two adjacent edges take the three item corners that touch them, so the diagonal cuts the
        // item in half.
        corners << QPointF(0, 0) << QPointF(w, 0) << QPointF(0, h);
        break;
    case Qt::RightEdge:
        corners << centre << QPointF(w, 0) << QPointF(w, h);
        break;
    case Qt::TopEdge | Qt::RightEdge:
        corners << QPointF(0, 0) << QPointF(w, 0) << QPointF(w, h);
        break;
    case Qt::BottomEdge:
        corners << centre << QPointF(0, h) << QPointF(w, h);
        break;
    case Qt::LeftEdge | Qt::BottomEdge:
        corners << QPointF(0, h) << QPointF(w, h) << QPointF(0, 0);
        break;
    case Qt::RightEdge | Qt::BottomEdge:
        corners << QPointF(0, h) << QPointF(w, h) << QPointF(w, 0);
        break;
    default: // opposite edges name no triangle
        return;
    }
    QPainterPath path;
    path.addPolygon(corners);
    painter->fillPath(path, QBrush(m_color));
}
