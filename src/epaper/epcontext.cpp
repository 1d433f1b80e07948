/*
 * Factory that gives Qt Quick's scene graph the e-paper versions of its parts. Rectangles, images,
 * text and painted items get nodes that paint with QPainter, while sprite, nine-patch and the
 * public rectangle and image nodes are refused with a warning and a null pointer, which callers
 * have to expect. The one thing kept after a call is the pointer to the animation driver.
 */
#include "epaper/epcontext.h"

#include "epaper/epglyphnode.h"
#include "epaper/epimagenode.h"
#include "epaper/eplayer.h"
#include "epaper/eppainternode.h"
#include "epaper/eprectanglenode.h"
#include "epaper/eprendercontext.h"

#include <QAnimationDriver>
#include <QDebug>
#include <QSurfaceFormat>

EPContext::EPContext(QObject *parent)
    : QSGContext(parent)
{
}

void EPContext::renderContextInitialized(QSGRenderContext *) {}

QSGRenderContext *EPContext::createRenderContext()
{
    return new EPRenderContext(this);
}

QSGInternalRectangleNode *EPContext::createInternalRectangleNode()
{
    return new EPRectangleNode;
}

QSGInternalImageNode *EPContext::createInternalImageNode(QSGRenderContext *)
{
    return new EPImageNode;
}

QSGPainterNode *EPContext::createPainterNode(QQuickPaintedItem *item)
{
    return new EPPainterNode(item);
}

// Native or distance-field text makes no difference on paper: every text node paints with QPainter.
QSGGlyphNode *EPContext::createGlyphNode(QSGRenderContext *, bool)
{
    return new EPGlyphNode;
}

QSGLayer *EPContext::createLayer(QSGRenderContext *)
{
    return new EPLayer;
}

#if QT_CONFIG(quick_sprite)
QSGSpriteNode *EPContext::createSpriteNode()
{
    qWarning() << "Sprite nodes not implemented";
    return nullptr;
}
#endif

QAnimationDriver *EPContext::createAnimationDriver(QObject *parent)
{
    // A non-null parent owns the driver; the member just notes the latest one made.
    m_animationDriver = new QAnimationDriver(parent);
    return m_animationDriver;
}

QSize EPContext::minimumFBOSize() const
{
    return QSize(1, 1);
}

QSurfaceFormat EPContext::defaultSurfaceFormat() const
{
    return QSurfaceFormat();
}

// Reached when application code builds its own nodes through QQuickWindow; the Rectangle item goes
// through createInternalRectangleNode() instead.
QSGRectangleNode *EPContext::createRectangleNode()
{
    qWarning() << "requestiong unsupported rectangle node, prefer to use QQuickPaintedItem";
    return nullptr;
}

QSGImageNode *EPContext::createImageNode()
{
    qWarning() << "requestiong unsupported image node, prefer to use QQuickPaintedItem";
    return nullptr;
}

QSGNinePatchNode *EPContext::createNinePatchNode()
{
    qWarning() << "Nine patch not implemented";
    return nullptr;
}
