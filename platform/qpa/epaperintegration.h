#ifndef EPAPERINTEGRATION_H
#define EPAPERINTEGRATION_H

#include <qpa/qplatformintegration.h>

#include <QScopedPointer>
#include <QStringList>

#include <memory>
#include <vector>

class EpaperScreen;
class QEvdevKeyboardHandler;
class QEvdevTouchScreenHandlerThread;

// One portrait panel, raster windows whose pixels the scene-graph backend puts on the framebuffer itself,
// fonts from QT_QPA_FONTDIR and evdev touch and keys, all found under the device root.
class EpaperIntegration : public QPlatformIntegration
{
public:
    explicit EpaperIntegration(const QStringList &parameters);
    ~EpaperIntegration() override;

    void initialize() override;
    bool hasCapability(Capability cap) const override;
    QVariant styleHint(StyleHint hint) const override;
    QPlatformWindow *createPlatformWindow(QWindow *window) const override;
    QPlatformBackingStore *createPlatformBackingStore(QWindow *window) const override;
    QAbstractEventDispatcher *createEventDispatcher() const override;
    QPlatformFontDatabase *fontDatabase() const override;

private:
    void createInputHandlers();

    QStringList m_parameters;
    EpaperScreen *m_screen = nullptr; // owned by QWindowSystemInterface once added
    QScopedPointer<QPlatformFontDatabase> m_fontDatabase;
    std::vector<std::unique_ptr<QEvdevTouchScreenHandlerThread>> m_touchHandlers;
    std::vector<std::unique_ptr<QEvdevKeyboardHandler>> m_keyboardHandlers;
};

#endif
