#include "epaperintegration.h"

#include "epaperbackingstore.h"
#include "epaperfontdatabase.h"
#include "epaperinputdevices.h"
#include "epaperscreen.h"
#include "epaperwindow.h"

#include <QtEventDispatcherSupport/private/qgenericunixeventdispatcher_p.h>
#include <QtFontDatabaseSupport/private/qgenericunixfontdatabase_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qinputdevicemanager_p_p.h>
#include <QtInputSupport/private/qevdevkeyboardhandler_p.h>
#include <QtInputSupport/private/qevdevtouchhandler_p.h>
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
    m_keyboardHandlers.clear();
    m_touchHandlers.clear();
    if (m_screen)
        QWindowSystemInterface::handleScreenRemoved(m_screen);
}

void EpaperIntegration::initialize()
{
    m_screen = new EpaperScreen;
    QWindowSystemInterface::handleScreenAdded(m_screen, true);
    createInputHandlers();
}

void EpaperIntegration::createInputHandlers()
{
    // Handlers are made here rather than by Qt's evdev managers: a manager lets its environment variable,
    // which names only parameters, replace the devices found under the root, and would then look for
    // devices on the host.
    const EpaperInputDevices devices = EpaperInputDevices::scan();
    const EpaperInputDevices::Readers touch = devices.readers(EpaperInputDevices::TouchScreen);
    for (const QString &node : touch.nodes)
        m_touchHandlers.emplace_back(new QEvdevTouchScreenHandlerThread(node, touch.parameters));
    if (touch.nodes.isEmpty())
        qWarning("epaper: no touch screen under /dev/input");

    const EpaperInputDevices::Readers keys = devices.readers(EpaperInputDevices::Keyboard);
    for (const QString &node : keys.nodes) {
        // The device's wake-up key is not in Qt's default map; a "keymap=" parameter still wins.
        auto handler = QEvdevKeyboardHandler::create(node, keys.parameters, QStringLiteral(":/epaper/keys.qmap"));
        if (handler)
            m_keyboardHandlers.push_back(std::move(handler));
    }
    if (keys.nodes.isEmpty())
        qWarning("epaper: no keys under /dev/input");

    auto *inputDevices = QInputDeviceManagerPrivate::get(QGuiApplicationPrivate::inputDeviceManager());
    inputDevices->setDeviceCount(QInputDeviceManager::DeviceTypeTouch, int(m_touchHandlers.size()));
    inputDevices->setDeviceCount(QInputDeviceManager::DeviceTypeKeyboard, int(m_keyboardHandlers.size()));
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

QVariant EpaperIntegration::styleHint(StyleHint hint) const
{
    // Every blink of a text cursor would be a panel update: the panel would flash and draw power for as long
    // as an input holds the focus. Inputs keep a steady cursor that still moves with every key.
    if (hint == CursorFlashTime)
        return 0;
    return QPlatformIntegration::styleHint(hint);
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
