// The panel as the device shows it, scaled to the window, with a short-lived outline over the region of each
// processed update. Mouse and keys over it become the device's touch, pen and key input.
#ifndef PANELVIEW_H
#define PANELVIEW_H

#include "deviceinput.h"
#include "updaterecord.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <vector>

class PanelView : public QWidget
{
    Q_OBJECT

public:
    enum Scale { Fit, Full, Half };

    PanelView(DeviceInput *input, QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }
    void setScale(Scale scale);
    Scale scale() const { return m_scale; }
    // The factor the panel is drawn with now.
    double factor() const;

    void setFlashesEnabled(bool on);
    bool flashesEnabled() const { return m_flashes; }
    void setFlashDuration(int ms) { m_flashMs = ms; }
    void flash(const UpdateRecord &record);

    // Input reaches the device only while the program runs; what it does not read would wait for the next run.
    void setInputEnabled(bool on);
    double penPressure() const { return m_pressure; }
    // The pointer's position in screen pixels, or (-1, -1) when it is not over the panel.
    QPointF pointer() const { return m_pointer; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int Margin = 8;
    static QColor waveformColor(quint32 waveform);

signals:
    // The pointer moved, the pen pressure changed: what the status line shows.
    void pointerChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Flash
    {
        QRect region;
        QString label;
        QColor color;
        qint64 until;
    };

    QRectF panelRect() const;
    QPointF toScreen(QPointF widgetPos) const;
    bool overPanel(QPointF widgetPos) const;
    void dropExpiredFlashes();
    void updateFixedSize();
    void updatePen(QPointF widgetPos, Qt::KeyboardModifiers modifiers);
    bool deviceKeyEvent(QKeyEvent *event, bool pressed);

    DeviceInput *m_input;
    QImage m_image;
    QPixmap m_scaled;
    Scale m_scale = Fit;
    bool m_inputEnabled = true;
    bool m_touching = false;
    bool m_penPressed = false;
    double m_pressure = 0.5;
    QPointF m_pointer{-1, -1};
    QPointF m_lastWidgetPos{-1, -1};

    bool m_flashes = true;
    int m_flashMs = 800;
    std::vector<Flash> m_flashList;
    QElapsedTimer m_clock;
    QTimer m_flashTimer;
};

#endif
