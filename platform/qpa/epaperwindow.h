#ifndef EPAPERWINDOW_H
#define EPAPERWINDOW_H

#include <qpa/qplatformwindow.h>

// A window on the single panel. There is no window manager: full-screen and maximised windows cover the
// panel, and a shown window that takes focus becomes the active one so that keys reach it.
class EpaperWindow : public QPlatformWindow
{
public:
    explicit EpaperWindow(QWindow *window);

    void setGeometry(const QRect &rect) override;
    void setVisible(bool visible) override;
    void setWindowState(Qt::WindowStates state) override;
    WId winId() const override;

private:
    void applyGeometry(const QRect &rect);
    bool takesFocus() const;

    Qt::WindowStates m_state = Qt::WindowNoState;
    bool m_visible = false;
    WId m_id;
};

#endif
