// Flattens a scene graph into the frame's render list: every node of this backend, back to front, with the
// transform, clip and opacity of the nodes above it. Subtrees that cannot show (blocked, clipped away or
// faded out) are left out.
#ifndef EPRENDERLISTBUILDER_H
#define EPRENDERLISTBUILDER_H

#include "epaper/eprenderable.h"

#include <QRegion>
#include <QTransform>

#include <vector>

class QSGClipNode;
class QSGNode;

class EPRenderListBuilder
{
public:
    // Replaces list with the elements below root (which may be null), clipped to screen.
    void build(QSGNode *root, const QRect &screen, std::vector<EPRenderable> *list);

private:
    void visitChildren(QSGNode *node);
    void visitNode(QSGNode *node);
    void visitClip(QSGClipNode *node);
    QRegion clipRegion(const QRectF &clipRect) const;

    // Kept between frames for their capacity only.
    std::vector<QTransform> m_transforms;
    std::vector<QRegion> m_clips;
    std::vector<float> m_opacities;
    std::vector<EPRenderable> *m_list = nullptr;
};

#endif
