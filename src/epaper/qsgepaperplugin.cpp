// moc below emits the static-plugin entry point that Q_IMPORT_PLUGIN(QsgEpaperPlugin) refers to.
#define QT_STATICPLUGIN

#include "epaper/qsgepaperplugin.h"

#include "epaper/epcontext.h"
#include "epaper/eprenderloop.h"
#include "epaper/eptexturefactory.h"

namespace {

const char Key[] = "epaper";

} // namespace

QStringList QsgEpaperPlugin::keys() const
{
    return {QLatin1String(Key)};
}

QQuickTextureFactory *QsgEpaperPlugin::createTextureFactoryFromImage(const QImage &image)
{
    return new EPTextureFactory(image);
}

QSGRenderLoop *QsgEpaperPlugin::createWindowManager()
{
    return new EPRenderLoop;
}

QSGContext *QsgEpaperPlugin::create(const QString &key) const
{
    return key == QLatin1String(Key) ? new EPContext : nullptr;
}

// No shader effects: nothing here runs shaders.
QSGContextFactoryInterface::Flags QsgEpaperPlugin::flags(const QString &) const
{
    return {};
}

#include "moc_qsgepaperplugin.cpp"
