// Scene graphs built by hand and rendered by EPRenderer into the emulated framebuffer, the way a frame
// happens under Qt Quick: nodes change, the renderer hears of it, the frame is rendered through the
// base class's scene rendering.
#pragma once

#include "emuroot.h"
#include "messagecapture.h"
#include "epaper/epflushpolicy.h"
#include "epaper/epframebuffer.h"
#include "epaper/eprectanglenode.h"
#include "epaper/eprenderer.h"
#include "epaper/eprendercontext.h"
#include "epaper/eptexture.h"
#include "scenenodes.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTest>
#include <QSGNode>
#include <QStringList>
#include <QTextLayout>

#include <memory>

// One emulated device serves every scene of a test process.
inline EmuRoot &emulatedDevice()
{
    static EmuRoot device;
    return device;
}

// A renderer over a root node of its own, with a framebuffer and a flush policy of its own (what the panel
// last received, the policy's counts), on the process's emulated device.
class Scene
{
public:
    explicit Scene(const EPFlushPolicy::Options &policy = EPFlushPolicy::Options())
        : device(emulatedDevice())
        , sentBefore(device.updates().size())
    {
        root.reset(new QSGRootNode);
        renderer.reset(new EPRenderer(&context, &ownFramebuffer, policy));
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        renderer->setRootNode(root.get());
        QT_WARNING_POP
    }
    ~Scene()
    {
        root.reset();
        renderer.reset();
    }

    // As the render loop has a frame rendered.
    void frame() { context.renderNextFrame(renderer.get(), 0); }

    // Renders a frame and forgets what was sent so far.
    void settle()
    {
        frame();
        forgetUpdates();
    }
    void forgetUpdates() { sentBefore = device.updates().size(); }

    // Updates sent since the scene was made or last settled.
    std::vector<EmuRoot::Update> updates() const
    {
        auto all = device.updates();
        return std::vector<EmuRoot::Update>(all.begin() + long(qMin(sentBefore, all.size())), all.end());
    }

    static EPRectangleNode *rectangle(const QRectF &rect, const QColor &color)
    {
        auto *node = new EPRectangleNode;
        node->setRect(rect);
        node->setColor(color);
        node->update();
        return node;
    }

    template <typename Node>
    Node *add(Node *node, QSGNode *parent = nullptr)
    {
        (parent ? parent : root.get())->appendChildNode(node);
        return node;
    }

    EPFramebuffer *framebuffer() { return &ownFramebuffer; }
    EPFlushPolicy &flushPolicy() { return renderer->flushPolicy(); }

    EmuRoot &device;
    size_t sentBefore;
    EPFramebuffer ownFramebuffer;
    EPRenderContext context{nullptr};
    std::unique_ptr<QSGRootNode> root;
    std::unique_ptr<EPRenderer> renderer;
};

inline QRect regionOf(const EmuRoot::Update &u)
{
    return QRect(int(u.left), int(u.top), int(u.width), int(u.height));
}

// Collects the messages of one logging category while it lives, with that category's debug output on.
class LogCapture : public MessageCapture
{
public:
    explicit LogCapture(const char *category)
        : MessageCapture(QStringList{QLatin1String(category)}), m_category(QLatin1String(category))
    {
    }
    QStringList messages() const { return ofCategory(m_category); }
    QStringList matching(const QString &prefix) const { return messages().filter(prefix); }

private:
    const QString m_category;
};

// Like QTEST_MAIN, with the emulated device in place before the "epaper" platform plugin starts, so that
// painting uses the fonts of the device.
#define EPAPER_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char **argv)                                                                            \
    {                                                                                                          \
        emulatedDevice();                                                                                      \
        qputenv("QT_QPA_PLATFORM", "epaper:enable_fonts");                                                     \
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/ttf/");                                                    \
        QGuiApplication app(argc, argv);                                                                       \
        TestClass test;                                                                                        \
        return QTest::qExec(&test, argc, argv);                                                                \
    }
