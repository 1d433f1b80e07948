#include "epaperintegration.h"

#include "epaperbackingstore.h"
#include "epaperfontdatabase.h"
#include "epaperinputdevices.h"
#include "epaperscreen.h"
#include "epaperwindow.h"

#include <QtEventDispatcherSupport/private/qgenericunixeventdispatcher_p.h>
#include <QtFontDatabaseSupport/private/qgenericunixfontdatabase_p.h>
#include <QtInputSupport/private/qevdevkeyboardmanager_p.h>
#include <QtInputSupport/private/qevdevtouchmanager_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <QDebug>

static void initKeymapResource()
{
    // Resources of a static library are registered by hand.
    Q_INIT_RESOURCE(epaperkeys);
}

EpaperIntegration::EpaperIntegration(const QStringList &parameters)
    : m_parameters(parameters)
{
    initKeymapResource();
    // Without "enable_fonts" the system's fontconfig set is used, as Qt's other Unix platforms do.
    if (parameters.contains(QLatin1String("enable_fonts")))
        m_fontDatabase.reset(new EpaperFontDatabase);
    else
        m_fontDatabase.reset(new QGenericUnixFontDatabase);
}

EpaperIntegration::~EpaperIntegration()
{
    // Input handlers post to the screen's windows, so they go first.
    m_keyboardManager.reset();
    m_touchManager.reset();
    if (m_screen)
        QWindowSystemInterface::handleScreenRemoved(m_screen);
}

void EpaperIntegration::initialize()
{
    m_screen = new EpaperScreen;
    QWindowSystemInterface::handleScreenAdded(m_screen, true);
    createInputManagers();
}

void EpaperIntegration::createInputManagers()
{
    const EpaperInputDevices devices = EpaperInputDevices::scan();
    const QString touchSpec = devices.managerSpec(EpaperInputDevices::TouchScreen);
    const QString keySpec = devices.managerSpec(EpaperInputDevices::Keyboard);
    // Both variables go before the first reader thread starts.
    if (!touchSpec.isEmpty())
        EpaperInputDevices::takeOverParameters(EpaperInputDevices::TouchScreen);
    if (!keySpec.isEmpty())
        EpaperInputDevices::takeOverParameters(EpaperInputDevices::Keyboard);

    if (!touchSpec.isEmpty())
        m_touchManager.reset(new QEvdevTouchManager(QLatin1String("EvdevTouch"), touchSpec));
    else
        qWarning("epaper: no touch screen under /dev/input");
    if (!keySpec.isEmpty()) {
        m_keyboardManager.reset(new QEvdevKeyboardManager(QLatin1String("EvdevKeyboard"), keySpec));
        // The device's wake-up key is not in Qt's default map; a key map given by the user wins.
        if (!keySpec.contains(QLatin1String("keymap=")))
            m_keyboardManager->loadKeymap(QStringLiteral(":/epaper/keys.qmap"));
    } else {
        qWarning("epaper: no keys under /dev/input");
    }
}

bool EpaperIntegration::hasCapability(Capability cap) const
{
    switch (cap) {
    case ThreadedPixmaps:
    case MultipleWindows:
    case WindowActivation:
        return true;
    default:
        return false;
    }
}

QPlatformWindow *EpaperIntegration::createPlatformWindow(QWindow *window) const
{
    return new EpaperWindow(window);
}

QPlatformBackingStore *EpaperIntegration::createPlatformBackingStore(QWindow *window) const
{
    return new EpaperBackingStore(window);
}

QAbstractEventDispatcher *EpaperIntegration::createEventDispatcher() const
{
    return createUnixEventDispatcher();
}

QPlatformFontDatabase *EpaperIntegration::fontDatabase() const
{
    return m_fontDatabase.data();
}
