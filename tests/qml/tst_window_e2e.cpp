// The main window in this process on the emulated device: the "epaper" platform plugin and scene-graph
// backend, the real QML documents and backend, and a finger on the touch screen. What counts is what reaches
// the update log and the panel.
#include "app/qmltypes.h"
#include "backend/settingsstore.h"
#include "emuroot.h"
#include "messagecapture.h"
#include "epaper/epframebuffer.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/input.h>

#include <algorithm>
#include <functional>
#include <memory>

Q_IMPORT_PLUGIN(EpaperIntegrationPlugin)
Q_IMPORT_PLUGIN(QsgEpaperPlugin)

namespace {

EmuRoot *device;
InputFeeder *touch;

// A text input on a white sheet over the top of the window, as a page with a form has it.
const char FormPage[] = R"(
import QtQuick 2.3
Rectangle {
    width: 1404; height: 700
    LineInput { objectName: "name"; y: 300; title: "Name"; text: "ab" }
}
)";

// The same button enabled and disabled, side by side.
const char ButtonPair[] = R"(
import QtQuick 2.3
Rectangle {
    width: 1404; height: 700
    Button { objectName: "enabled"; x: 100; y: 300; title: "Exit" }
    Button { objectName: "disabled"; x: 700; y: 300; title: "Exit"; enabled: false }
}
)";

// A finger tap at a screen position; the touch screen is mounted upside down.
void tap(QPointF at)
{
    static int trackingId = 0;
    touch->send(EV_ABS, ABS_MT_SLOT, 0);
    touch->send(EV_ABS, ABS_MT_TRACKING_ID, ++trackingId);
    const TouchPosition raw = panelToTouch(qRound(at.x()), qRound(at.y()));
    touch->send(EV_ABS, ABS_MT_POSITION_X, raw.x);
    touch->send(EV_ABS, ABS_MT_POSITION_Y, raw.y);
    touch->send(EV_ABS, ABS_MT_PRESSURE, 60);
    touch->send(EV_ABS, ABS_MT_TOUCH_MAJOR, 8);
    touch->send(EV_KEY, BTN_TOUCH, 1);
    touch->syn();
    QTest::qWait(50);
    touch->send(EV_ABS, ABS_MT_SLOT, 0);
    touch->send(EV_ABS, ABS_MT_TRACKING_ID, -1);
    touch->send(EV_KEY, BTN_TOUCH, 0);
    touch->syn();
}

// Waits until the panel has had no update request for a while; returns the number of requests so far.
size_t settle(int quietMs = 500)
{
    size_t count = device->updates().size();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs) {
        QTest::qWait(20);
        const size_t now = device->updates().size();
        if (now != count) {
            count = now;
            quiet.restart();
        }
    }
    return count;
}

QRect onScreen(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

QRect updateRect(const EmuRoot::Update &u)
{
    return QRect(int(u.left), int(u.top), int(u.width), int(u.height));
}

// What the panel shows over a screen rectangle.
class PanelArea
{
public:
    explicit PanelArea(const QRect &rect)
        : m_rect(rect)
        , m_pixels(device->panelPixels(rect.x(), rect.y(), rect.width(), rect.height()))
    {
    }

    // Gray level at a position relative to the rectangle.
    int at(int x, int y) const { return m_pixels[size_t(y * m_rect.width() + x)]; }
    int width() const { return m_rect.width(); }
    int height() const { return m_rect.height(); }

    double darkShare() const
    {
        const auto dark = std::count_if(m_pixels.begin(), m_pixels.end(), [](int v) { return v >= 0 && v < 128; });
        return m_pixels.empty() ? 0 : double(dark) / m_pixels.size();
    }

private:
    QRect m_rect;
    std::vector<int> m_pixels;
};

double darkShare(const QRect &rect)
{
    return PanelArea(rect).darkShare();
}

QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &test)
{
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (test(child))
            return child;
        if (QQuickItem *found = findItem(child, test))
            return found;
    }
    return nullptr;
}

QQuickItem *findButton(QQuickItem *root, const QString &title)
{
    return findItem(root, [&](QQuickItem *item) { return item->property("title").toString() == title; });
}

} // namespace

class TestWindowE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void focusedInputSendsNothingUntilTyping();
    void pageThatCannotLoadShowsTheFallback_data();
    void pageThatCannotLoadShowsTheFallback();
    void disabledButtonDrawsItsIconInTheTitlesGrey();

private:
    QQuickWindow *open(const QVariantMap &properties = {});
    QQuickItem *addSheet(const char *qml);

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<MessageCapture> m_messages;
};

void TestWindowE2E::initTestCase()
{
    // Over the test library's own handler, which it installs when the tests start, and on to it.
    m_messages = std::make_unique<MessageCapture>(MessageCapture::KeepAndForward);
}

// While the test library runs: it puts back the handler it found when it ends.
void TestWindowE2E::cleanupTestCase()
{
    m_messages.reset();
}

void TestWindowE2E::cleanup()
{
    m_window.reset();
    m_engine.reset();
}

// The main window, shown and drawn on the panel.
QQuickWindow *TestWindowE2E::open(const QVariantMap &properties)
{
    m_engine.reset(new QQmlEngine);
    m_engine->rootContext()->setContextProperty(QStringLiteral("AppVersion"), QStringLiteral("test"));
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qml/main.qml")));
    m_window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
    if (!m_window) {
        qWarning() << component.errors();
        return nullptr;
    }
    QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
    if (frames.isEmpty() && !frames.wait(5000))
        return nullptr;
    settle();
    return m_window.get();
}

// A sheet of the test's own over the window's pages; its documents see the application's controls.
QQuickItem *TestWindowE2E::addSheet(const char *qml)
{
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/qml/TestSheet.qml")));
    auto *sheet = qobject_cast<QQuickItem *>(component.beginCreate(m_engine->rootContext()));
    if (!sheet) {
        qWarning() << component.errors();
        return nullptr;
    }
    sheet->setParent(m_window->contentItem());
    sheet->setParentItem(m_window->contentItem());
    component.completeCreate();
    settle();
    return sheet;
}

void TestWindowE2E::focusedInputSendsNothingUntilTyping()
{
    QVERIFY(open());
    QQuickItem *sheet = addSheet(FormPage);
    QVERIFY(sheet);
    auto *input = findItem(sheet, [](QQuickItem *item) { return item->inherits("QQuickTextInput"); });
    QVERIFY(input);
    const QRect box = onScreen(input->parentItem());

    // Tapped right of its text, the input takes the focus with the cursor at the end; the keyboard opens.
    tap(box.center());
    QTRY_VERIFY(input->hasActiveFocus());
    QQuickItem *keyboard = m_window->findChild<QQuickItem *>(QStringLiteral("keyboard"));
    QTRY_VERIFY(keyboard && keyboard->height() > 0);

    // A dark column of the cursor's height where the input has its cursor.
    const auto cursorOnPanel = [&] {
        const QRect cursor = input->mapRectToScene(input->property("cursorRectangle").toRectF()).toAlignedRect();
        for (int x = cursor.left() - 1; x <= cursor.right() + 1; ++x) {
            if (darkShare(QRect(x, cursor.top() + 4, 1, cursor.height() - 8)) > 0.9)
                return true;
        }
        return false;
    };

    // Five idle seconds with the focus: the cursor stays on the panel and nothing is sent.
    const size_t idle = settle();
    QTest::qWait(5000);
    QCOMPARE(device->updates().size(), idle);
    QVERIFY(cursorOnPanel());

    // One key: one update inside the input box, showing the new text with the cursor after it.
    QQuickItem *key = findItem(keyboard, [](QQuickItem *item) { return item->property("label").toString() == "c"; });
    QVERIFY(key);
    const qreal cursorBefore = input->property("cursorRectangle").toRectF().x();
    tap(onScreen(key).center());
    QTRY_COMPARE(input->property("text").toString(), QStringLiteral("abc"));
    QCOMPARE(settle(), idle + 1);
    QCOMPARE(device->updates().size(), idle + 1);
    const QRect sent = updateRect(device->updates().back());
    QVERIFY2(box.contains(sent), qPrintable(QStringLiteral("update %1,%2 %3x%4")
                                             .arg(sent.x()).arg(sent.y()).arg(sent.width()).arg(sent.height())));
    QVERIFY(input->property("cursorRectangle").toRectF().x() > cursorBefore);
    QVERIFY(cursorOnPanel());
}

void TestWindowE2E::pageThatCannotLoadShowsTheFallback_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("maintainMode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("exitsTo");

    QTest::newRow("missing, in a sequence") << "NoSuchPage.qml" << false
                                            << "qrc:/qml/NoSuchPage.qml:-1 No such file or directory" << "";
    QTest::newRow("broken, from the maintenance list") << "BrokenPage.qml" << true
                                                       << "BrokenPage.qml:3 Expected token `}'" << "maintain";
    QTest::newRow("made without what it needs") << "NeedyPage.qml" << false << "The page could not be made" << "";
    QTest::newRow("not in the registry") << QString() << false << "No page of this name" << "";
}

void TestWindowE2E::pageThatCannotLoadShowsTheFallback()
{
    QFETCH(QString, document);
    QFETCH(bool, maintainMode);
    QFETCH(QString, reason);
    QFETCH(QString, exitsTo);

    // Documents of the test's own, for the pages that are there but cannot be made.
    QTemporaryDir dir;
    const QMap<QString, QByteArray> written{{"BrokenPage.qml", "import QtQuick 2.3\nRectangle {\n"},
                                            {"NeedyPage.qml", "import QtQuick 2.15\nRectangle { required property int level }\n"}};
    QString url = document;
    if (written.contains(document)) {
        QFile file(dir.filePath(document));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(written[document]) > 0);
        url = QUrl::fromLocalFile(file.fileName()).toString();
    }

    QVariantList registry;
    for (const auto &entry : {qMakePair(QString(), QStringLiteral("Frontpage.qml")),
                              qMakePair(QStringLiteral("maintain"), QStringLiteral("MaintainPage.qml"))})
        registry << QVariantMap{{"name", entry.first}, {"document", entry.second}};
    if (!document.isEmpty())
        registry << QVariantMap{{"name", "nowhere"}, {"document", url}};

    const QString needle = document.isEmpty() ? QStringLiteral("nowhere") : document;
    m_messages->clear();
    QVERIFY(open({{"pageRegistry", registry}}));
    QQuickItem *content = m_window->contentItem();
    QQuickItem *settingsButton = findButton(content, QStringLiteral("Settings"));
    QVERIFY(settingsButton);
    const QRect frontButton = onScreen(settingsButton);

    // Reached as a sequence or the maintenance list reaches a page, twice.
    for (int visit = 0; visit < 2; ++visit) {
        m_window->setProperty("maintainMode", maintainMode);
        if (maintainMode)
            m_window->setProperty("currentPage", "nowhere");
        else
            QMetaObject::invokeMethod(m_window.get(), "startTests", Q_ARG(QVariant, QStringList{"nowhere"}));
        settle();

        QQuickItem *name = m_window->findChild<QQuickItem *>(QStringLiteral("fallback-name"));
        QQuickItem *why = m_window->findChild<QQuickItem *>(QStringLiteral("fallback-reason"));
        QVERIFY(name && name->isVisible() && why);
        QCOMPARE(name->property("text").toString(), QStringLiteral("Page: nowhere"));
        QVERIFY2(why->property("text").toString().endsWith(reason), qPrintable(why->property("text").toString()));

        // On the panel: the name and the reason over an empty page, and the way out.
        QVERIFY(darkShare(onScreen(name)) > 0.05);
        QVERIFY(darkShare(onScreen(why)) > 0.02);
        QCOMPARE(darkShare(frontButton), 0.0);
        QQuickItem *exit = findButton(content, QStringLiteral("Exit"));
        QVERIFY(exit);
        QVERIFY(darkShare(onScreen(exit).adjusted(10, 10, -10, -10)) > 0.8);

        const size_t before = device->updates().size();
        tap(onScreen(exit).center());
        QTRY_VERIFY(device->updates().size() > before);
        settle();
        QCOMPARE(m_window->property("currentPage").toString(), exitsTo);
        QVERIFY(!name->isVisible());
        // The front page's buttons, or the maintenance list's own "Exit" in its corner.
        const QRect shown = exitsTo.isEmpty() ? frontButton : onScreen(findButton(content, QStringLiteral("Exit")));
        QVERIFY(shown != onScreen(exit));
        QVERIFY(darkShare(shown.adjusted(10, 10, -10, -10)) > 0.8);
    }
    // The load error is logged once, not at every visit.
    QCOMPARE(m_messages->texts(QtWarningMsg).filter(needle).size(), document.isEmpty() ? 0 : 1);
}

void TestWindowE2E::disabledButtonDrawsItsIconInTheTitlesGrey()
{
    QVERIFY(open());
    QQuickItem *sheet = addSheet(ButtonPair);
    QVERIFY(sheet);
    const QRect enabled = onScreen(sheet->findChild<QQuickItem *>(QStringLiteral("enabled")));
    const QRect disabled = onScreen(sheet->findChild<QQuickItem *>(QStringLiteral("disabled")));

    // The icon's square at the left of each button, the title at the right.
    const auto iconAt = [](const QRect &button) { return QRect(button.left() + 20, button.center().y() - 50, 100, 100); };
    const PanelArea enabledIcon(iconAt(enabled)), disabledIcon(iconAt(disabled));
    const PanelArea title(QRect(disabled.right() - 150, disabled.top() + 20, 130, 110));
    const int face = device->panelPixel(disabled.left() + 10, disabled.top() + 10);
    QVERIFY(face > 180 && face < 240);

    // The most common ink level of an area: the ink's own grey rather than edges blended into the face.
    const auto inkLevel = [face](const PanelArea &area) {
        QMap<int, int> levels;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                if (std::abs(area.at(x, y) - face) > 40)
                    ++levels[area.at(x, y)];
        return levels.isEmpty() ? -1 : std::max_element(levels.begin(), levels.end()).key();
    };
    const int iconGrey = inkLevel(disabledIcon), titleGrey = inkLevel(title);
    QVERIFY2(titleGrey >= 0 && std::abs(iconGrey - titleGrey) <= 8,
             qPrintable(QStringLiteral("icon %1, title %2").arg(iconGrey).arg(titleGrey)));

    // The same drawing as on the enabled button, and nothing lighter than the face left of it.
    int same = 0, differ = 0, light = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inkOnEnabled = enabledIcon.at(x, y) > 200;
            const bool inkOnDisabled = std::abs(disabledIcon.at(x, y) - face) > 40;
            (inkOnEnabled == inkOnDisabled ? same : differ)++;
            light += disabledIcon.at(x, y) > face + 8;
        }
    QVERIFY2(differ < 0.02 * (same + differ), qPrintable(QString::number(differ)));
    QCOMPARE(light, 0);
}

int main(int argc, char **argv)
{
    EmuRoot root;
    device = &root;
    // The touch screen exists before the program starts, as on the device.
    InputFeeder touchFeeder(root, "dev/input/event0");
    touch = &touchFeeder;

    // The device's home is the program's (the settings store is placed by SettingsStore::setUp()).
    qputenv("HOME", QByteArray::fromStdString(root.file("/home/root")));
    qputenv("QMLSCENE_DEVICE", "epaper");
    qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");
    qputenv("QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS", "rotate=180");
    QGuiApplication app(argc, argv);
    SettingsStore::setUp();
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(45);
    font.setWeight(75);
    app.setFont(font);
    EPFramebuffer::instance()->clearScreen();
    registerQmlTypes();

    TestWindowE2E test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_e2e.moc"
