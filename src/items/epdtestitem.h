// The display test pictures: full-screen gray images from the resources, shown one at a time. Painted
// through the scene graph when currentImage changes, or pushed to the panel directly by displayImage.
#ifndef EPDTESTITEM_H
#define EPDTESTITEM_H

#include <QImage>
#include <QQuickPaintedItem>
#include <QStringList>

class EPDTestItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int imageCount READ imageCount NOTIFY lotsOfTextChanged)
    Q_PROPERTY(int currentImage READ currentImage WRITE setCurrentImage NOTIFY currentImageChanged)
    Q_PROPERTY(bool fullUpdates READ fullUpdates WRITE setFullUpdates NOTIFY fullUpdatesChanged)
    Q_PROPERTY(int totalUpdateTime READ totalUpdateTime WRITE setTotalUpdateTime NOTIFY totalUpdateTimeChanged)
    Q_PROPERTY(bool lotsOfText READ lotsOfText WRITE setLotsOfText NOTIFY lotsOfTextChanged)

public:
    explicit EPDTestItem(QQuickItem *parent = nullptr);

    int imageCount() const { return m_images.count(); }
    QStringList images() const { return m_images; }
    int currentImage() const { return m_currentImage; }
    void setCurrentImage(int index);
    bool fullUpdates() const { return m_fullUpdates; }
    void setFullUpdates(bool full);
    int totalUpdateTime() const { return m_totalUpdateTime; }
    void setTotalUpdateTime(int ms);
    bool lotsOfText() const { return m_lotsOfText; }
    void setLotsOfText(bool on);

    // The picture for currentImage; null past the end of the set (the page's finished state).
    QImage getCurrentQImage();

    void paint(QPainter *painter) override;

signals:
    void currentImageChanged();
    void fullUpdatesChanged();
    void totalUpdateTimeChanged();
    void lotsOfTextChanged();

private slots:
    // Shows the current picture straight on the panel and waits for it; the wait counts in totalUpdateTime.
    void displayImage();

private:
    int m_currentImage = 0;
    QStringList m_images;
    bool m_fullUpdates = false;
    int m_totalUpdateTime = 0;
    bool m_lotsOfText = false;
};

#endif
