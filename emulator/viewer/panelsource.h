// What the emulated panel of a device root shows, and the update requests its driver processed.
//
// The panel image (.emulator/panel.gray) changes only when the driver processes an update, so it is shown as
// it is; the update log (.emulator/updates.log) says what was requested. The two are read independently: the
// driver may write the log line before or after it copies the region, so neither is taken as a clock for the
// other.
#ifndef PANELSOURCE_H
#define PANELSOURCE_H

#include "updaterecord.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

class PanelSource : public QObject
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 1872;
    static constexpr int PanelHeight = 1404;

    explicit PanelSource(const QString &root, QObject *parent = nullptr);
    ~PanelSource() override;

    // The panel in the framebuffer's current orientation, 8-bit gray.
    QImage image() const { return m_image; }
    // Update requests seen in the log, this run of the viewer and before it.
    int updateCount() const { return m_updateCount; }

    void start(int intervalMs);
    // Reads what changed since the last look; the timer calls it.
    void poll();

signals:
    void panelChanged(const QImage &image);
    // Only for requests logged while the viewer watches, not for the history found at start.
    void updateLogged(const UpdateRecord &record);

private:
    int readRotation() const;
    void readLog(bool announce);
    bool readPanel();
    bool mapPanel();

    QString m_root;
    QTimer m_timer;
    QImage m_image;
    QByteArray m_shown; // panel bytes at rotate 0, as last read
    int m_rotation = -1;
    qint64 m_logOffset = 0;
    QByteArray m_logTail; // a line not yet complete
    int m_updateCount = 0;
    int m_panelFd = -1;
    const uchar *m_panel = nullptr;
};

#endif
