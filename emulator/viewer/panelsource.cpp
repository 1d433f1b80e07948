#include "panelsource.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PanelBytes = size_t(PanelSource::PanelWidth) * PanelSource::PanelHeight;

// The driver keeps the panel as rows at rotate 0; framebuffer pixel (x, y) at rotate R is panel pixel
// R=0 (x, y), R=1 (W-1-y, x), R=2 (W-1-x, H-1-y), R=3 (y, H-1-x).
QImage orientedPanel(const uchar *panel, int rotation)
{
    const int W = PanelSource::PanelWidth, H = PanelSource::PanelHeight;
    const bool portrait = rotation & 1;
    QImage image(portrait ? H : W, portrait ? W : H, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            switch (rotation) {
            case 1: row[x] = panel[size_t(x) * W + size_t(W - 1 - y)]; break;
            case 2: row[x] = panel[size_t(H - 1 - y) * W + size_t(W - 1 - x)]; break;
            case 3: row[x] = panel[size_t(H - 1 - x) * W + size_t(y)]; break;
            default: row[x] = panel[size_t(y) * W + size_t(x)]; break;
            }
        }
    }
    return image;
}

} // namespace

PanelSource::PanelSource(const QString &root, QObject *parent)
    : QObject(parent)
    , m_root(root)
    , m_shown(int(PanelBytes), char(0xff)) // a panel that never showed anything is white
{
    connect(&m_timer, &QTimer::timeout, this, &PanelSource::poll);
    // What the log held before the viewer came is history: counted and listed, never flashed.
    readLog(false);
    m_rotation = readRotation();
    readPanel();
    m_image = orientedPanel(reinterpret_cast<const uchar *>(m_shown.constData()), m_rotation);
}

PanelSource::~PanelSource()
{
    if (m_panel)
        munmap(const_cast<uchar *>(m_panel), PanelBytes);
    if (m_panelFd >= 0)
        ::close(m_panelFd);
}

void PanelSource::start(int intervalMs)
{
    m_timer.start(intervalMs);
}

void PanelSource::poll()
{
    readLog(true);
    const int rotation = readRotation();
    const bool changed = readPanel();
    if (changed || rotation != m_rotation) {
        m_rotation = rotation;
        m_image = orientedPanel(reinterpret_cast<const uchar *>(m_shown.constData()), rotation);
        emit panelChanged(m_image);
    }
}

int PanelSource::readRotation() const
{
    QFile file(m_root + QLatin1String("/.emulator/fb.state"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression state(QStringLiteral("^rotate=([0-3]) bpp=(8|16)"));
    const QRegularExpressionMatch m = state.match(QString::fromLatin1(file.readLine(128)));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void PanelSource::readLog(bool announce)
{
    QFile log(m_root + QLatin1String("/.emulator/updates.log"));
    if (!log.open(QIODevice::ReadOnly))
        return;
    if (log.size() < m_logOffset) {
        // A new log (the root was made anew): read it from the start.
        m_logOffset = 0;
        m_logTail.clear();
    }
    if (log.size() == m_logOffset || !log.seek(m_logOffset))
        return;
    QByteArray data = m_logTail + log.readAll();
    m_logOffset = log.pos();
    // Lines go in with one write each, but a read may still meet the start of one: keep it for next time.
    const int end = data.lastIndexOf('\n');
    m_logTail = data.mid(end + 1);
    data.truncate(end + 1);
    for (const QByteArray &line : data.split('\n')) {
        const std::optional<UpdateRecord> record = UpdateRecord::parse(line);
        if (!record)
            continue;
        ++m_updateCount;
        if (announce)
            emit updateLogged(*record);
    }
}

bool PanelSource::mapPanel()
{
    if (m_panel)
        return true;
    const QByteArray path = QFile::encodeName(m_root + QLatin1String("/.emulator/panel.gray"));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The driver makes the file at its full size under its lock; until then the panel is white.
    if (fstat(fd, &st) != 0 || size_t(st.st_size) < PanelBytes) {
        ::close(fd);
        return false;
    }
    void *p = mmap(nullptr, PanelBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_panelFd = fd;
    m_panel = static_cast<const uchar *>(p);
    return true;
}

// True when the panel differs from what was read last time.
bool PanelSource::readPanel()
{
    if (!mapPanel())
        return false;
    // Shared lock: the driver copies a region under its exclusive lock, so no half-copied update is read.
    if (flock(m_panelFd, LOCK_SH) != 0)
        return false;
    const bool changed = std::memcmp(m_panel, m_shown.constData(), PanelBytes) != 0;
    if (changed)
        std::memcpy(m_shown.data(), m_panel, PanelBytes);
    flock(m_panelFd, LOCK_UN);
    return changed;
}
