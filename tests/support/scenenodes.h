// Scene-graph pieces built by hand, as the renderer's tests and its benchmark feed them to EPRenderer.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QMatrix4x4>
#include <QSGTransformNode>
#include <QTextLayout>

// A text run laid out the way Qt Quick's text nodes receive it.
inline QGlyphRun textRun(const QString &text, int pixelSize)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixelSize);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.glyphRuns().value(0);
}

// A transform node that moves its children by dx, dy.
inline QSGTransformNode *translation(qreal dx, qreal dy)
{
    auto *node = new QSGTransformNode;
    QMatrix4x4 m;
    m.translate(float(dx), float(dy));
    node->setMatrix(m);
    return node;
}
