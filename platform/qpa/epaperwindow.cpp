/*
 * Does a window manager's work by choosing each window's geometry and reporting geometry, exposure
 * and activation to Qt. Showing a window and changing its state both go through setGeometry(),
 * which picks the panel or the requested rectangle, and then applyGeometry(), which stores and
 * reports it.
 */
#include "epaperwindow.h"

#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAtomicInteger>
#include <QWindow>

// Incremented before use, so the first window gets 1 and not the null id 0.
static QAtomicInteger<quintptr> lastWindowId;

EpaperWindow::EpaperWindow(QWindow *window)
    : QPlatformWindow(window), m_state(window->windowStates()), m_id(WId(++lastWindowId))
{
    const QRect panel = screen()->geometry();
    QPlatformWindow::setGeometry(initialGeometry(window, window->geometry(), panel.width(), panel.height()));
}

void EpaperWindow::setGeometry(const QRect &rect)
{
    if (m_state & (Qt::WindowFullScreen | Qt::WindowMaximized))
        applyGeometry(screen()->geometry());
    else
        applyGeometry(rect);
}

void EpaperWindow::applyGeometry(const QRect &rect)
{
    QPlatformWindow::setGeometry(rect);
    QWindowSystemInterface::handleGeometryChange(window(), rect);
    // A hidden window is not exposed here; setVisible() comes back through this path when it is
    // shown.
    if (m_visible)
        QWindowSystemInterface::handleExposeEvent(window(), QRect(QPoint(), rect.size()));
}

void EpaperWindow::setWindowState(Qt::WindowStates state)
{
    m_state = state;
    setGeometry(geometry());
}

bool EpaperWindow::takesFocus() const
{
    const Qt::WindowType type = window()->type();
    return !(window()->flags() & Qt::WindowDoesNotAcceptFocus) && type != Qt::ToolTip && type != Qt::Popup
        && !window()->parent();
}

void EpaperWindow::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    // Must be set before setGeometry(), or the window being shown would get no expose event.
    m_visible = visible;
    if (visible) {
        setGeometry(geometry());
        if (takesFocus())
            QWindowSystemInterface::handleWindowActivated(window());
    } else {
        // An empty region tells Qt that the window is no longer exposed.
        QWindowSystemInterface::handleExposeEvent(window(), QRegion());
    }
    QWindowSystemInterface::flushWindowSystemEvents();
}

WId EpaperWindow::winId() const
{
    return m_id;
}
