/*
 * Gives Qt a new platform integration when the requested platform name is "epaper" in any letter
 * case, and a null pointer for other names.
 */
#include "epaperintegration.h"

#include <qpa/qplatformintegrationplugin.h>

class EpaperIntegrationPlugin : public QPlatformIntegrationPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "epaper.json")

public:
    QPlatformIntegration *create(const QString &system, const QStringList &paramList) override
    {
        if (system.compare(QLatin1String("epaper"), Qt::CaseInsensitive) == 0)
            return new EpaperIntegration(paramList);
        return nullptr;
    }
};

#include "epaperintegrationplugin.moc"
