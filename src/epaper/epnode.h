// The e-paper part of every scene-graph node this backend creates: bounds and the two facts the renderer
// needs to choose waveforms and hide what lies behind, plus painting with QPainter instead of geometry.
#ifndef EPNODE_H
#define EPNODE_H

#include <QRect>

class QPainter;
class QSGGeometry;
class QSGMaterial;
class QSGNode;

class EPNode
{
public:
    // Kept in the top four bits of the QSGNode flags, so the renderer can tell our nodes apart cheaply.
    enum Kind { NoKind = 0, RectangleKind = 1, ImageKind = 2, GlyphKind = 3, PainterKind = 4 };

    virtual ~EPNode();
    // Paints in item coordinates; the painter already carries transform, clip and opacity.
    virtual void paint(QPainter *painter) = 0;

    static Kind kind(const QSGNode *node);
    // The EPNode part of a node of this backend, or null for any other node.
    static EPNode *fromNode(QSGNode *node);

    // Qt's geometry nodes insist on a geometry and a material; nothing is ever drawn from these.
    static QSGGeometry *sharedGeometry();
    static QSGMaterial *sharedMaterial();

    QRect rect;
    bool grayscale = false;
    bool translucent = false;

protected:
    // Tags the node with its kind and gives it the shared geometry and material.
    static void setUp(QSGNode *node, Kind kind);
};

#endif
