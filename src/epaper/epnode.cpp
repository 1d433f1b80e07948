/*
 * Ties Qt's scene-graph nodes to their e-paper side. setUp() writes a kind into the node flags,
 * and fromNode() reads it back to reach the EPNode part without a dynamic_cast.
 */
#include "epaper/epnode.h"

#include "epaper/epdummymaterial.h"
#include "epaper/epglyphnode.h"
#include "epaper/epimagenode.h"
#include "epaper/eppainternode.h"
#include "epaper/eprectanglenode.h"

#include <QSGGeometry>

namespace {

const int KindShift = 28;

} // namespace

EPNode::~EPNode() = default;

EPNode::Kind EPNode::kind(const QSGNode *node)
{
    const uint flags = uint(int(node->flags()));
    if (!(flags & QSGNode::IsVisitableNode))
        return NoKind;
    // Unsigned, so the shift brings in zeros: GlyphKind is stored as 0x30000000 and comes back as
    // 3.
    const uint tag = flags >> KindShift;
    return tag >= RectangleKind && tag <= PainterKind ? Kind(tag) : NoKind;
}

EPNode *EPNode::fromNode(QSGNode *node)
{
    // The cast must name the exact class, because the EPNode base lies at another address than the
    // QSGNode one.
    switch (kind(node)) {
    case RectangleKind:
        return static_cast<EPRectangleNode *>(node);
    case ImageKind:
        return static_cast<EPImageNode *>(node);
    case GlyphKind:
        return static_cast<EPGlyphNode *>(node);
    case PainterKind:
        return static_cast<EPPainterNode *>(node);
    case NoKind:
        break;
    }
    return nullptr;
}

QSGGeometry *EPNode::sharedGeometry()
{
    static QSGGeometry geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0, 0,
                                QSGGeometry::UnsignedShortType);
    return &geometry;
}

QSGMaterial *EPNode::sharedMaterial()
{
    static EPDummyMaterial material;
    return &material;
}

void EPNode::setUp(QSGNode *node, Kind kind)
{
    node->setFlags(QSGNode::Flags(QFlag(int(uint(kind) << KindShift))));
    auto *geometryNode = static_cast<QSGGeometryNode *>(node);
    // The ownership flags stay unset, so deleting a node leaves the shared objects alone.
    geometryNode->setGeometry(sharedGeometry());
    geometryNode->setMaterial(sharedMaterial());
}
