// noteva-viewer: the emulated device's panel in a desktop window, and the program on it.
//
//   noteva-viewer [--scale fit|1|2] [--no-flash] [--flash-ms N] [--record] ROOT [-- PROGRAM [ARGS...]]
#include "viewerwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// quitOnSignal() writes to end 0 and the notifier watches end 1. Both stay -1 until socketpair()
// succeeds, and the handlers go in only after that.
int signalPipe[2] = {-1, -1};

void quitOnSignal(int)
{
    // A signal handler may call only async-signal-safe functions. write() is one and
    // QApplication::quit() is not, so a byte carries the request to the event loop.
    const char byte = 1;
    if (::write(signalPipe[0], &byte, 1) < 0)
        return;
}

// SIGTERM and SIGINT end the viewer the normal way, so the program is stopped and pictures are finished.
void quitOnTermination(QApplication &app)
{
    // SOCK_CLOEXEC keeps both ends out of a program the viewer executes. Without the pair no
    // handler is installed, and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QApplication::quit);
    struct sigaction action = {};
    action.sa_handler = quitOnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets an interrupted blocking read or write go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("noteva-viewer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the emulated device's panel and runs PROGRAM on it."));
    parser.addHelpOption();
    const QCommandLineOption scale(QStringLiteral("scale"), QStringLiteral("fit (default), 1 (1:1) or 2 (1:2)."),
                                   QStringLiteral("scale"), QStringLiteral("fit"));
    const QCommandLineOption noFlash(QStringLiteral("no-flash"), QStringLiteral("Start with the update flashes off."));
    const QCommandLineOption flashMs(QStringLiteral("flash-ms"), QStringLiteral("How long a flash stays (800)."),
                                     QStringLiteral("ms"), QStringLiteral("800"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Save every panel change as ROOT/.emulator/snapshots/NNNN.png."));
    parser.addOptions({scale, noFlash, flashMs, record});
    parser.addPositionalArgument(QStringLiteral("ROOT"), QStringLiteral("The emulated device root."));
    parser.addPositionalArgument(QStringLiteral("PROGRAM"),
                                 QStringLiteral("After --: the command that runs the program on the root."),
                                 QStringLiteral("[-- PROGRAM [ARGS...]]"));
    // Ends the process itself on --help or an unknown option. What follows "--" counts as
    // positional even when it starts with a dash.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    ViewerWindow::Options options;
    bool flashOk = false;
    options.flashMs = parser.value(flashMs).toInt(&flashOk);
    const QString scaleName = parser.value(scale);
    // A flash time such as "abc" leaves flashOk false, and 0 or less is refused too. showHelp()
    // exits with status 2, so positional.first() below has an element.
    if (positional.isEmpty() || !flashOk || options.flashMs <= 0 ||
        !QStringList{QStringLiteral("fit"), QStringLiteral("1"), QStringLiteral("2")}.contains(scaleName)) {
        parser.showHelp(2);
    }
    options.root = QDir(positional.first()).absolutePath();
    if (!QFileInfo(options.root + QLatin1String("/.emulator")).isDir()) {
        qCritical("noteva-viewer: %s is not an emulated device root (no .emulator/)", qPrintable(options.root));
        return 1;
    }
    // "ROOT -- prog -x" gives the positionals ROOT, prog, -x and the command prog, -x; ROOT alone
    // gives an empty command.
    options.command = positional.mid(1);
    options.scale = scaleName == QLatin1String("1") ? PanelView::Full
                  : scaleName == QLatin1String("2") ? PanelView::Half
                                                     : PanelView::Fit;
    options.flashes = !parser.isSet(noFlash);
    options.record = parser.isSet(record);

    // Goes before the window is made: a signal during setup leaves its byte in the socket, and the
    // notifier finds it once exec() runs.
    quitOnTermination(app);
    ViewerWindow window(options);
    // aboutToQuit comes while the window still exists, so the program is stopped before anything
    // is destroyed.
    QObject::connect(&app, &QApplication::aboutToQuit, &window, &ViewerWindow::stopProgram);
    window.show();
    window.start();
    return app.exec();
}
