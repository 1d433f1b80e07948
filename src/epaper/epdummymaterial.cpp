/*
 * Returns one static type for all instances, so their types compare equal.
 */
#include "epaper/epdummymaterial.h"

QSGMaterialType *EPDummyMaterial::type() const
{
    static QSGMaterialType materialType;
    return &materialType;
}

QSGMaterialShader *EPDummyMaterial::createShader() const
{
    return nullptr;
}
