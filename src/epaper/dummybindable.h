// Frames are painted into memory by the renderer itself: there is nothing to bind or clear.
#ifndef DUMMYBINDABLE_H
#define DUMMYBINDABLE_H

#include <private/qsgrenderer_p.h>

class DummyBindable : public QSGBindable
{
public:
    void bind() const override {}
    void clear(QSGAbstractRenderer::ClearMode) const override {}
    void reactivate() const override {}
};

#endif
