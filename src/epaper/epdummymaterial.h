// The material every e-paper node carries to satisfy Qt's geometry-node checks; it has no shader.
#ifndef EPDUMMYMATERIAL_H
#define EPDUMMYMATERIAL_H

#include <QSGMaterial>

class EPDummyMaterial : public QSGMaterial
{
public:
    QSGMaterialType *type() const override;
    QSGMaterialShader *createShader() const override;
};

#endif
