/*
 * Paints the panel picture with the outlines of recent updates over it, and turns mouse and key
 * events into touch, pen and key calls on the DeviceInput. Painting and input both take their
 * geometry from panelRect(), so the pixel under the pointer is the one sent to the device. The
 * scaled picture is a cache: a new image, another scale or a resize in Fit empties it, and the
 * next paint fills it again. A press starts either a touch or a pen stroke and keeps that role
 * until its release. Flashes are clipped to the current image, so setImage() has to come before
 * flash() for one to show.
 */
#include "panelview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The device's keys on the keyboard; everything else is the viewer's own.
int deviceKey(int qtKey)
{
    // 0 means "not a device key", which deviceKeyEvent() tests for.
    switch (qtKey) {
    case Qt::Key_Left: return KEY_LEFT;
    case Qt::Key_Right: return KEY_RIGHT;
    case Qt::Key_Home: return KEY_HOME;
    case Qt::Key_P: return KEY_POWER;
    case Qt::Key_W: return KEY_WAKEUP;
    default: return 0;
    }
}

// One wheel notch, and also the lowest pressure, so a touching pen does not press with 0.
constexpr double PressureStep = 0.05;

} // namespace

PanelView::PanelView(DeviceInput *input, QWidget *parent)
    : QWidget(parent)
    , m_input(input)
{
    // Without tracking, moves arrive only while a button is down, and neither hovering nor the
    // pointer position would follow the mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    m_clock.start();
    m_flashTimer.setInterval(40);
    connect(&m_flashTimer, &QTimer::timeout, this, &PanelView::dropExpiredFlashes);
}

QColor PanelView::waveformColor(quint32 waveform)
{
    switch (waveform) {
    case 0: return QColor(255, 140, 0);  // Initialize
    case 1: return QColor(230, 30, 40);  // Mono
    case 2: return QColor(20, 170, 70);  // HighQualityGrayscale
    case 3: return QColor(30, 100, 240); // Grayscale
    default: return QColor(200, 40, 200);
    }
}

void PanelView::setImage(const QImage &image)
{
    // Compared before m_image is replaced. A rotated panel swaps width and height and needs new
    // size limits; a mere change of content needs only a repaint.
    const bool resized = image.size() != m_image.size();
    m_image = image;
    m_scaled = QPixmap();
    if (resized)
        updateFixedSize();
    update();
}

void PanelView::setScale(Scale scale)
{
    m_scale = scale;
    m_scaled = QPixmap();
    updateFixedSize();
    update();
}

void PanelView::updateFixedSize()
{
    // Fixed scales keep their size and let the scroll area scroll; fit follows the window.
    if (m_scale == Fit)
        setMinimumSize(minimumSizeHint());
    else
        setMinimumSize(sizeHint());
    updateGeometry();
}

double PanelView::factor() const
{
    if (m_image.isNull())
        return 1.0;
    switch (m_scale) {
    case Full: return 1.0;
    case Half: return 0.5;
    case Fit: break;
    }
    // For a 1404x1872 image in a 1016x952 widget, fx is 1000/1404 = 0.71 and fy is 936/1872 = 0.5,
    // so 0.5 is used and the whole panel fits. The upper bound of 1.0 means Fit does not enlarge.
    const double fx = double(width() - 2 * Margin) / m_image.width();
    const double fy = double(height() - 2 * Margin) / m_image.height();
    return qBound(0.05, qMin(fx, fy), 1.0);
}

QSize PanelView::sizeHint() const
{
    // Fit asks for full size here as its preferred size, while its minimum stays small so the
    // window can shrink. Half of 1404 is 702, plus two margins of 8 makes 718.
    const double f = m_scale == Half ? 0.5 : 1.0;
    return QSize(int(std::ceil(m_image.width() * f)) + 2 * Margin, int(std::ceil(m_image.height() * f)) + 2 * Margin);
}

QSize PanelView::minimumSizeHint() const
{
    return QSize(120, 160);
}

QRectF PanelView::panelRect() const
{
    const double f = factor();
    const double w = std::round(m_image.width() * f), h = std::round(m_image.height() * f);
    // Centred on whole pixels. When the widget is too small the margin wins, and the panel runs
    // over the right or bottom edge instead of starting at a negative position.
    const double left = qMax(double(Margin), std::floor((width() - w) / 2));
    const double top = qMax(double(Margin), std::floor((height() - h) / 2));
    return QRectF(left, top, w, h);
}

QPointF PanelView::toScreen(QPointF widgetPos) const
{
    const QRectF panel = panelRect();
    // Taken from the rounded width that is really drawn, not from factor(). With the panel's left
    // edge at 8 and f = 0.5, widget x 108 is screen x 200; a drag past the edge stays on the last
    // pixel, 1403 for a width of 1404.
    const double f = panel.width() / qMax(1, m_image.width());
    const QPointF at = (widgetPos - panel.topLeft()) / f;
    return QPointF(qBound(0.0, at.x(), double(m_image.width() - 1)), qBound(0.0, at.y(), double(m_image.height() - 1)));
}

bool PanelView::overPanel(QPointF widgetPos) const
{
    return panelRect().contains(widgetPos);
}

void PanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF panel = panelRect();
    // Smooth scaling of a whole page is costly, so it is done once per picture and size, not for
    // each flash that comes or goes.
    if (m_scaled.isNull() && !m_image.isNull()) {
        const QSize size = panel.size().toSize();
        m_scaled = size == m_image.size()
            ? QPixmap::fromImage(m_image)
            : QPixmap::fromImage(m_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (m_scaled.size() != panel.size().toSize() && !m_image.isNull()) {
        m_scaled = QPixmap();
        update();
        return;
    }
    painter.drawPixmap(panel.topLeft(), m_scaled);

    const double f = panel.width() / qMax(1, m_image.width());
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setClipRect(panel);
    for (const Flash &flash : m_flashList) {
        const QRectF r(panel.left() + flash.region.x() * f, panel.top() + flash.region.y() * f,
                       flash.region.width() * f, flash.region.height() * f);
        painter.setPen(QPen(flash.color, 3));
        painter.setBrush(Qt::NoBrush);
        // A pen 3 wide is centred on the line, so insetting by 1.5 keeps the stroke inside the
        // region.
        painter.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
        const QRectF text = painter.fontMetrics().boundingRect(flash.label).adjusted(-4, -2, 4, 2);
        const QRectF label(r.topLeft() + QPointF(3, 3), text.size());
        painter.fillRect(label, flash.color);
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, flash.label);
    }
}

void PanelView::flash(const UpdateRecord &record)
{
    if (!m_flashes)
        return;
    const QRect region = record.region & m_image.rect();
    if (region.isEmpty())
        return; // a request the driver refused shows nothing
    // The end time is fixed here on m_clock: logged at 10000 with 800 ms, it ends at 10800. A
    // duration set later applies to new flashes only.
    m_flashList.push_back({region, record.waveformName() + QLatin1Char(' ') + record.modeName(),
                           waveformColor(record.waveform), m_clock.elapsed() + m_flashMs});
    // Starting a running timer again would put off its tick, and updates closer together than 40
    // ms could keep old flashes from expiring.
    if (!m_flashTimer.isActive())
        m_flashTimer.start();
    update();
}

void PanelView::dropExpiredFlashes()
{
    const qint64 now = m_clock.elapsed();
    const auto before = m_flashList.size();
    m_flashList.erase(std::remove_if(m_flashList.begin(), m_flashList.end(),
                                     [now](const Flash &f) { return f.until <= now; }),
                      m_flashList.end());
    if (m_flashList.size() != before)
        update();
    if (m_flashList.empty())
        m_flashTimer.stop();
}

void PanelView::setFlashesEnabled(bool on)
{
    m_flashes = on;
    if (!on) {
        m_flashList.clear();
        m_flashTimer.stop();
        update();
    }
}

void PanelView::setInputEnabled(bool on)
{
    // Switching off forgets the press in progress without sending a lift, so a button still held
    // when input returns does not carry on the stroke.
    m_inputEnabled = on;
    if (!on)
        m_touching = m_penPressed = false;
}

// Where the pen is wanted: touching while a pen press lasts, hovering while Shift is held over the panel,
// else away.
void PanelView::updatePen(QPointF widgetPos, Qt::KeyboardModifiers modifiers)
{
    if (!m_inputEnabled)
        return;
    DeviceInput::PenState state = DeviceInput::PenAway;
    if (m_penPressed)
        state = DeviceInput::PenTouching;
    else if ((modifiers & Qt::ShiftModifier) && overPanel(widgetPos))
        state = DeviceInput::PenHovering;
    // A pen already away is not reported away again, so plain mouse moves send no pen events.
    if (state != DeviceInput::PenAway || m_input->penState() != DeviceInput::PenAway)
        m_input->pen(toScreen(widgetPos), state, m_pressure);
}

void PanelView::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    // A second button during a press is ignored, which keeps finger and pen from being down
    // together.
    if (!m_inputEnabled || !overPanel(event->localPos()) || m_touching || m_penPressed)
        return;
    if (event->button() == Qt::RightButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier))) {
        m_penPressed = true;
        updatePen(event->localPos(), event->modifiers());
    } else if (event->button() == Qt::LeftButton) {
        m_touching = true;
        m_input->touch(toScreen(event->localPos()), true);
    }
}

void PanelView::mouseMoveEvent(QMouseEvent *event)
{
    // Key events carry no position; deviceKeyEvent() uses this one when Shift is pressed with the
    // mouse at rest.
    m_lastWidgetPos = event->localPos();
    m_pointer = overPanel(event->localPos()) ? toScreen(event->localPos()) : QPointF(-1, -1);
    emit pointerChanged();
    if (!m_inputEnabled)
        return;
    if (m_touching)
        m_input->touch(toScreen(event->localPos()), true);
    else
        updatePen(event->localPos(), event->modifiers());
}

void PanelView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_inputEnabled)
        return;
    // buttons() no longer contains the button just released, so a pen stroke ends only when left
    // and right are both up. The pen then hovers if Shift is still held over the panel, else it
    // goes away.
    if (m_touching && event->button() == Qt::LeftButton) {
        m_touching = false;
        m_input->touch(toScreen(event->localPos()), false);
    } else if (m_penPressed && !(event->buttons() & (Qt::LeftButton | Qt::RightButton))) {
        m_penPressed = false;
        updatePen(event->localPos(), event->modifiers());
    }
}

void PanelView::wheelEvent(QWheelEvent *event)
{
    // One notch of a common wheel is 120; smaller deltas come to 0 steps and are ignored.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    // Rounding to twentieths stops floating-point drift: 0.5 and one step give 0.55. The device
    // gets the new pressure with the next pen call.
    m_pressure = qBound(PressureStep, std::round((m_pressure + steps * PressureStep) * 20) / 20, 1.0);
    emit pointerChanged();
}

void PanelView::keyPressEvent(QKeyEvent *event)
{
    if (!deviceKeyEvent(event, true))
        QWidget::keyPressEvent(event);
}

void PanelView::keyReleaseEvent(QKeyEvent *event)
{
    if (!deviceKeyEvent(event, false))
        QWidget::keyReleaseEvent(event);
}

// Shift brings the pen over the glass and takes it away; the device's keys go to the device. False for the
// viewer's own keys.
bool PanelView::deviceKeyEvent(QKeyEvent *event, bool pressed)
{
    if (event->key() == Qt::Key_Shift) {
        // Whether a Shift event's own modifiers already show the change depends on the platform,
        // so the bit is set or cleared here.
        updatePen(m_lastWidgetPos, pressed ? event->modifiers() | Qt::ShiftModifier
                                           : event->modifiers() & ~Qt::ShiftModifier);
        return true;
    }
    const int code = deviceKey(event->key());
    // With Ctrl or Alt held the key is left to the viewer, so Ctrl+P does not press the power key.
    if (!code || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // Auto-repeats are swallowed, so holding P is one press and one release. The key counts as
    // handled even while input is off.
    if (!event->isAutoRepeat() && m_inputEnabled)
        m_input->key(code, pressed);
    return true;
}

void PanelView::leaveEvent(QEvent *)
{
    m_pointer = QPointF(-1, -1);
    emit pointerChanged();
    // Only a hovering pen is taken away; a touching one keeps its stroke until the button is
    // released.
    if (m_inputEnabled && m_input->penState() == DeviceInput::PenHovering)
        m_input->pen(QPointF(), DeviceInput::PenAway, 0);
}

void PanelView::resizeEvent(QResizeEvent *)
{
    // The fixed scales do not depend on the widget's size, so their cached picture stays valid.
    if (m_scale == Fit)
        m_scaled = QPixmap();
}
