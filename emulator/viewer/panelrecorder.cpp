#include "panelrecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QThreadPool>

namespace {

// Whole or not at all: whoever reads the folder never finds half a picture.
bool savePng(const QImage &image, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "png");
    return writer.write(image) && file.commit();
}

} // namespace

PanelRecorder::PanelRecorder(const QString &root)
    : m_root(root)
{
}

PanelRecorder::~PanelRecorder()
{
    // Pictures still being written are finished, not cut off.
    QThreadPool::globalInstance()->waitForDone();
}

QString PanelRecorder::snapshot(const QImage &panel)
{
    for (int n = 1;; ++n) {
        const QString path = QStringLiteral("%1/snapshot-%2.png").arg(m_root).arg(n);
        if (QFileInfo::exists(path))
            continue;
        return savePng(panel, path) ? path : QString();
    }
}

void PanelRecorder::panelChanged(const QImage &panel, int updateCount)
{
    if (!m_recording)
        return;
    // Two changes seen after the same log line (the driver's log and copy are not in step) keep both pictures.
    m_lastNumber = qMax(updateCount, m_lastNumber + 1);
    const QString dir = m_root + QLatin1String("/.emulator/snapshots");
    QDir().mkpath(dir);
    m_lastRecorded = QStringLiteral("%1/%2.png").arg(dir).arg(m_lastNumber, 4, 10, QLatin1Char('0'));
    // Encoding a page takes longer than a pen stroke's frame; the window does not wait for it.
    const QString path = m_lastRecorded;
    QThreadPool::globalInstance()->start([panel, path] { savePng(panel, path); });
}
