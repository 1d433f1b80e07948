#include "items/epdtestitem.h"

#include "epaper/epframebuffer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPainter>

// The pictures are drawn at build time and compiled into this library's resources.
static void initTestPictures()
{
    // The macro declares an outside function, so it has to be used outside any namespace; this is
    // why the helper stands apart from the anonymous one below.
    Q_INIT_RESOURCE(testpictures);
}

namespace {

// The position in the list is the image index, so repeated names are separate steps. With these
// seven entries, index 6 is the last picture, 7 shows nothing and 8 starts over at 0.
const QStringList NormalSet = {QStringLiteral("white"), QStringLiteral("dark"), QStringLiteral("gray"),
                               QStringLiteral("white"), QStringLiteral("dark"), QStringLiteral("text"),
                               QStringLiteral("white")};

const QStringList LotsOfTextSet = {
    QStringLiteral("gray"),   QStringLiteral("gray"),   QStringLiteral("white"),  QStringLiteral("dark"),
    QStringLiteral("text"),   QStringLiteral("text-1"), QStringLiteral("text-2"), QStringLiteral("text-3"),
    QStringLiteral("text-4"), QStringLiteral("text-5"), QStringLiteral("text-6"), QStringLiteral("text-7"),
    QStringLiteral("text-8"), QStringLiteral("text-9"), QStringLiteral("white")};

// Shared by every item for the life of the process.
int displayCount = 0;

} // namespace

EPDTestItem::EPDTestItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_images(NormalSet)
{
    // A static local runs the registration once per process, with the first item and before any
    // ":/" picture is loaded.
    static const bool picturesReady = (initTestPictures(), true);
    Q_UNUSED(picturesReady)
    connect(this, &EPDTestItem::currentImageChanged, this, [this] { update(); });
}

// The index is stored unchecked; getCurrentQImage deals with values outside the list.
void EPDTestItem::setCurrentImage(int index)
{
    if (index == m_currentImage)
        return;
    m_currentImage = index;
    emit currentImageChanged();
}

void EPDTestItem::setFullUpdates(bool full)
{
    if (full == m_fullUpdates)
        return;
    m_fullUpdates = full;
    emit fullUpdatesChanged();
}

void EPDTestItem::setTotalUpdateTime(int ms)
{
    if (ms == m_totalUpdateTime)
        return;
    m_totalUpdateTime = ms;
    emit totalUpdateTimeChanged();
}

void EPDTestItem::setLotsOfText(bool on)
{
    qDebug() << "Display lots of text?" << on;
    if (on == m_lotsOfText)
        return;
    // The list changes before the signal goes out, because imageCount is announced by
    // lotsOfTextChanged and must already give the new count. currentImage stays: index 12 of the
    // long set lies beyond the short one and returns to 0 at the next fetch.
    m_images = on ? LotsOfTextSet : NormalSet;
    qDebug() << "Image test set:" << m_images;
    m_lotsOfText = on;
    emit lotsOfTextChanged();
}

QImage EPDTestItem::getCurrentQImage()
{
    // One past the end is the page's finished state and shows nothing; further out starts over.
    if (m_currentImage > m_images.count()) {
        m_currentImage = 0;
        emit currentImageChanged();
    }
    // A negative index is treated like the finished state and gets no name.
    const QString name = m_currentImage >= 0 && m_currentImage < m_images.count() ? m_images.at(m_currentImage)
                                                                                  : QString();
    qDebug() << "Showing" << name;
    return QImage(QLatin1String(":/") + name + QLatin1String(".png"));
}

void EPDTestItem::paint(QPainter *painter)
{
    qDebug() << "EPD test item painting";
    const QImage image = getCurrentQImage();
    if (!image.isNull())
        painter->drawImage(0, 0, image);
}

void EPDTestItem::displayImage()
{
    EPFramebuffer *framebuffer = EPFramebuffer::instance();
    QImage &target = framebuffer->framebufferImage;
    QMutexLocker locker(&framebuffer->framebufferLock);

    // Cleared first, so a smaller picture has a white border and the finished state leaves a white
    // screen.
    target.fill(Qt::white);
    const QImage image = getCurrentQImage();
    const QRect screen = target.rect();
    // Centred; a full-screen picture covers the panel exactly, to its last row and column.
    const QPoint position(screen.left() + (screen.width() - image.width()) / 2,
                          screen.top() + (screen.height() - image.height()) / 2);
    qDebug() << image << position;
    if (!target.isNull() && !image.isNull()) {
        QPainter painter(&target);
        painter.drawImage(position, image);
    }

    // Read before the clock starts, so that the measured time is that of the panel update and not
    // of loading or drawing.
    const EPFramebuffer::UpdateMode mode = m_fullUpdates ? EPFramebuffer::FullUpdate : EPFramebuffer::PartialUpdate;
    QElapsedTimer timer;
    timer.start();
    // Released before the update, so that others who need the lock do not have to wait for the
    // panel.
    locker.unlock();

    framebuffer->sendUpdate(screen, EPFramebuffer::Grayscale, mode, true);

    // Added directly rather than through the setter, so the signal goes out even when the wait
    // rounds to 0 ms.
    m_totalUpdateTime += int(timer.elapsed());
    // Counted before the division below, which therefore never divides by zero.
    ++displayCount;
    qDebug() << "Average: " << m_totalUpdateTime / displayCount;
    emit totalUpdateTimeChanged();
}
