/*
 * Walks the scene graph depth first and emits one renderable per geometry node of this backend.
 * Three stacks carry the transform, clip and opacity in force: a node that changes one pushes the
 * combined value, visits its children and pops it again, so siblings see the parent's state.
 * build() pushes the base values first, because each visit reads the top of the stacks, and clears
 * the stacks when the walk is over.
 */
#include "epaper/eprenderlistbuilder.h"

#include "epaper/epnode.h"

#include <QSGNode>

#include <cmath>

namespace {

const float MinimumOpacity = 0.001f;

// Halves away from zero, so that clip edges snap the same way on both sides of the origin.
int nearest(qreal v)
{
    return int(std::lround(v));
}

} // namespace

void EPRenderListBuilder::build(QSGNode *root, const QRect &screen, std::vector<EPRenderable> *list)
{
    m_list = list;
    m_list->clear();
    m_clips.push_back(QRegion(screen));
    m_transforms.push_back(QTransform());
    m_opacities.push_back(1.0f);

    if (root)
        visitChildren(root);

    m_clips.clear();
    m_transforms.clear();
    m_opacities.clear();
    m_list = nullptr;
}

void EPRenderListBuilder::visitChildren(QSGNode *node)
{
    for (QSGNode *child = node->firstChild(); child; child = child->nextSibling())
        visitNode(child);
}

void EPRenderListBuilder::visitNode(QSGNode *node)
{
    if (node->isSubtreeBlocked())
        return;

    switch (node->type()) {
    case QSGNode::GeometryNodeType:
        if (EPNode *epNode = EPNode::fromNode(node))
            m_list->emplace_back(node, epNode, m_transforms.back(), m_clips.back(), m_opacities.back());
        visitChildren(node);
        break;
    case QSGNode::TransformNodeType: {
        const QTransform local = static_cast<QSGTransformNode *>(node)->matrix().toTransform();
        // The local matrix stands on the left because QTransform applies the left factor first:
        // node to parent, then parent to screen.
        m_transforms.push_back(local * m_transforms.back());
        visitChildren(node);
        m_transforms.pop_back();
        break;
    }
    case QSGNode::ClipNodeType:
        visitClip(static_cast<QSGClipNode *>(node));
        break;
    case QSGNode::OpacityNodeType:
        // Opacities multiply down the tree: 0.5 inside 0.5 gives 0.25.
        m_opacities.push_back(float(m_opacities.back() * static_cast<QSGOpacityNode *>(node)->opacity()));
        if (m_opacities.back() > MinimumOpacity)
            visitChildren(node);
        m_opacities.pop_back();
        break;
    default:
        visitChildren(node);
        break;
    }
}

void EPRenderListBuilder::visitClip(QSGClipNode *node)
{
    const QRegion region = clipRegion(node->clipRect());
    m_clips.push_back(m_clips.back() & region);
    if (!region.isEmpty())
        visitChildren(node);
    m_clips.pop_back();
}

// The clip rectangle snapped to whole pixels, then on screen: a rectangle unless turned or sheared.
QRegion EPRenderListBuilder::clipRegion(const QRectF &clipRect) const
{
    const int left = nearest(clipRect.x());
    const int top = nearest(clipRect.y());
    // The edges are rounded, not the width, so clips that touch still touch: x 0.4 and width 10.2
    // give edges 0 and 11.
    const QRectF snapped(left, top, nearest(clipRect.x() + clipRect.width()) - left,
                         nearest(clipRect.y() + clipRect.height()) - top);
    const QTransform &transform = m_transforms.back();
    if (transform.type() <= QTransform::TxScale) {
        const QRectF mapped = transform.mapRect(snapped);
        // QRect's second corner is inclusive, hence the -1; equal edges, say 5 and 5, give right 4
        // and so an empty rectangle.
        return QRect(QPoint(nearest(mapped.left()), nearest(mapped.top())),
                     QPoint(nearest(mapped.left() + mapped.width()) - 1, nearest(mapped.top() + mapped.height()) - 1));
    }
    return QRegion(transform.map(QPolygonF(snapped)).toPolygon(), Qt::OddEvenFill);
}
