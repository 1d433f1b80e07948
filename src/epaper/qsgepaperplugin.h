// The "epaper" scene-graph backend as Qt Quick finds it: QMLSCENE_DEVICE=epaper selects this plugin,
// which is linked into the program and registered as a static plugin.
#ifndef QSGEPAPERPLUGIN_H
#define QSGEPAPERPLUGIN_H

#include <private/qsgcontextplugin_p.h>

class QsgEpaperPlugin : public QSGContextPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QSGContextFactoryInterface" FILE "qsgepaperplugin.json")

public:
    QStringList keys() const override;
    QQuickTextureFactory *createTextureFactoryFromImage(const QImage &image) override;
    QSGRenderLoop *createWindowManager() override;
    QSGContext *create(const QString &key) const override;
    QSGContextFactoryInterface::Flags flags(const QString &key) const override;
};

#endif
