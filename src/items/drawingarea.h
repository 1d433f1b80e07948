// Painted items of the test pages: the canvas of the touch-screen and pen tests, and a small triangle.
#ifndef DRAWINGAREA_H
#define DRAWINGAREA_H

#include <QColor>
#include <QQuickPaintedItem>

class QPainter;

// Strokes go straight into the framebuffer and to the panel with a fast partial update, past the scene
// graph, so that the line follows the pen with the least delay. The item is laid out over the whole screen
// from its top-left corner: its positions are used as framebuffer pixels.
class DrawingArea : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(bool isTouchscreen READ isTouchscreen WRITE setIsTouchscreen NOTIFY touchChanged)

public:
    explicit DrawingArea(QQuickItem *parent = nullptr);

    bool isTouchscreen() const { return m_isTouchscreen; }
    void setIsTouchscreen(bool touchscreen);

    Q_INVOKABLE void clear();

    void paint(QPainter *painter) override;

signals:
    void touchChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

private:
    bool uses(QMouseEvent *event) const;
    void push();

    int m_lastX = -1;
    int m_lastY = -1;
    bool m_isTouchscreen = false;
    bool m_pressed = false;
};

// A filled triangle against one edge (apex at the centre) or in one corner (half of the item).
class Triangle : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(Qt::Edges edge READ edge WRITE setEdge NOTIFY edgeChanged)

public:
    explicit Triangle(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    Qt::Edges edge() const { return m_edge; }
    void setEdge(Qt::Edges edge);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void edgeChanged();

private:
    Qt::Edges m_edge = Qt::TopEdge;
    QColor m_color = Qt::black;
};

#endif
