/*
 * Joins the panel source, the device input, the program runner and the recorder in one window, and
 * turns what they signal into a text below the panel. A new image goes to the view, the input and
 * the recorder; a logged update request flashes on the view and joins a short list of recent ones.
 * These paths, like the tool bar's commands that change what is shown, end in showStatus, which
 * builds the whole text anew from the current state. The constructor connects the signals before
 * start() sets off the polling and the program, so no early change is lost.
 */
#include "viewerwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>

#include <cstdio>

namespace {

constexpr int PollMs = 30;
// Also sets the height of the status text: three fixed lines, this many request lines and the
// note, seven in all.
constexpr size_t RecentRequests = 3;
// Not a gray, so it can never be mistaken for the panel.
const QColor Surround(42, 52, 64);

} // namespace

ViewerWindow::ViewerWindow(const Options &options)
    : m_options(options)
    , m_source(options.root)
    , m_input(options.root)
    , m_runner(options.command)
    , m_recorder(options.root)
{
    setWindowTitle(QStringLiteral("noteva viewer - %1").arg(options.root));

    m_view = new PanelView(&m_input);
    m_view->setFlashDuration(options.flashMs);
    m_view->setFlashesEnabled(options.flashes);
    m_view->setImage(m_source.image());
    m_input.setScreenSize(m_source.image().size());

    m_scroll = new QScrollArea;
    m_scroll->setWidget(m_view);
    // The view is resized with the viewport, so it fills the window instead of staying at its size
    // hint.
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area, its viewport and the view all get this colour, so no default gray shows
    // beside the panel whichever of them is exposed.
    QPalette surround = m_scroll->palette();
    surround.setColor(QPalette::Window, Surround);
    m_scroll->setPalette(surround);
    m_scroll->setAutoFillBackground(true);
    m_scroll->viewport()->setPalette(surround);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_view->setPalette(surround);
    m_view->setAutoFillBackground(true);
    setCentralWidget(m_scroll);

    m_status = new QLabel;
    // Paths and notes go into this text; without the plain format, a label treats text that looks
    // like markup as rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    statusBar()->addWidget(m_status, 1);
    statusBar()->setSizeGripEnabled(false);

    m_recorder.setRecording(options.record);
    // The order matters from here: setScale ends in showStatus, which uses m_view and m_status,
    // and fitToScreen measures the tool bar and asks the view for its scale.
    buildActions();
    setScale(options.scale);
    fitToScreen();

    connect(&m_source, &PanelSource::panelChanged, this, &ViewerWindow::panelChanged);
    connect(&m_source, &PanelSource::updateLogged, this, &ViewerWindow::updateLogged);
    connect(&m_runner, &ProgramRunner::aboutToStart, this, [this] { m_input.drain(); });
    connect(&m_runner, &ProgramRunner::stateChanged, this, &ViewerWindow::programStateChanged);
    connect(m_view, &PanelView::pointerChanged, this, &ViewerWindow::showStatus);
    // No signal has come yet, so the first state is applied by hand: input stays off until a given
    // command runs, and is on at once when there is no command.
    programStateChanged();
    m_view->setFocus();
}

void ViewerWindow::buildActions()
{
    QToolBar *bar = m_toolBar = addToolBar(QStringLiteral("Viewer"));
    bar->setMovable(false);
    bar->setFocusPolicy(Qt::NoFocus);
    // triggered carries the checked state, and Qt drops it for slots without a parameter, so one
    // helper serves plain and checkable commands. "Snapshot" with the key S is labelled "Snapshot
    // (S)".
    const auto add = [this, bar](const QString &text, const QKeySequence &key, auto slot) {
        QAction *action = bar->addAction(QStringLiteral("%1 (%2)").arg(text, key.toString()));
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QAction *restart = add(QStringLiteral("Restart"), QKeySequence(Qt::Key_F5), [this] { m_runner.restart(); });
    // A disabled action ignores its shortcut too, so F5 does nothing without a command.
    restart->setEnabled(m_runner.hasCommand());
    add(QStringLiteral("Snapshot"), QKeySequence(Qt::Key_S), [this] { takeSnapshot(); });
    QAction *record = add(QStringLiteral("Record"), QKeySequence(Qt::Key_R), [this](bool on) {
        m_recorder.setRecording(on);
        m_note = on ? QStringLiteral("recording into %1/.emulator/snapshots").arg(m_options.root)
                    : QStringLiteral("recording stopped");
        report(m_note);
        showStatus();
    });
    record->setCheckable(true);
    // setChecked does not emit triggered, so this only sets the button; the constructor passes the
    // option to the recorder itself.
    record->setChecked(m_options.record);
    QAction *flashes = add(QStringLiteral("Flashes"), QKeySequence(Qt::Key_F), [this](bool on) {
        m_view->setFlashesEnabled(on);
        showStatus();
    });
    flashes->setCheckable(true);
    flashes->setChecked(m_options.flashes);

    bar->addSeparator();
    // The group is exclusive by default: checking one scale unchecks the other two.
    auto *scales = new QActionGroup(this);
    const struct {
        const char *text;
        Qt::Key key;
        PanelView::Scale scale;
    } scaleActions[] = {{"Fit", Qt::Key_0, PanelView::Fit},
                        {"1:1", Qt::Key_1, PanelView::Full},
                        {"1:2", Qt::Key_2, PanelView::Half}};
    for (const auto &s : scaleActions) {
        // The scale is captured by value because the action outlives the local table.
        QAction *action = add(QLatin1String(s.text), QKeySequence(s.key), [this, scale = s.scale] { setScale(scale); });
        action->setCheckable(true);
        action->setChecked(s.scale == m_options.scale);
        scales->addAction(action);
    }
    bar->addSeparator();
    add(QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [] { QApplication::quit(); });
}

// The window as large as the screen allows for the chosen scale.
void ViewerWindow::fitToScreen()
{
    const QRect available = screen()->availableGeometry();
    const QSize chrome(24, 40 + m_toolBar->sizeHint().height() + m_status->sizeHint().height());
    QSize wanted = m_view->sizeHint() + chrome;
    // Fit works from the height: nine tenths of the screen, less the bars and margins, is left for
    // the panel, and the width follows from its proportions. With 800 left and a 600x800 panel,
    // that is 800 * 600 / 800 = 600, plus margins and chrome. Multiplying first keeps the integer
    // division from losing the ratio.
    if (m_view->scale() == PanelView::Fit) {
        const QSize panel = m_source.image().size();
        const int height = available.height() * 9 / 10;
        const int panelHeight = height - chrome.height() - 2 * PanelView::Margin;
        wanted = QSize(panelHeight * panel.width() / panel.height() + 2 * PanelView::Margin + chrome.width(), height);
    }
    // Every command stays in sight.
    wanted.setWidth(qMax(wanted.width(), m_toolBar->sizeHint().width() + 16));
    // Bounded last, so on a narrow screen the available width wins over the tool bar's.
    resize(wanted.boundedTo(available.size()));
    move(available.topLeft());
}

void ViewerWindow::start()
{
    m_source.start(PollMs);
    m_runner.start();
}

void ViewerWindow::stopProgram()
{
    m_runner.stop();
}

// Leaves the window's size alone; fitToScreen is called just by the constructor and when the panel
// turns.
void ViewerWindow::setScale(PanelView::Scale scale)
{
    m_view->setScale(scale);
    showStatus();
}

void ViewerWindow::panelChanged(const QImage &image)
{
    // Compared before setImage replaces the old picture. A change from 800x600 to 600x800 refits
    // the window, while an image of the same size keeps whatever size the user gave it.
    const bool turned = image.size() != m_view->image().size();
    m_view->setImage(image);
    // A fresh root starts in landscape; the program turns the framebuffer to portrait as it starts.
    if (turned)
        fitToScreen();
    m_input.setScreenSize(image.size());
    m_recorder.panelChanged(image, m_source.updateCount());
    showStatus();
}

void ViewerWindow::updateLogged(const UpdateRecord &record)
{
    m_view->flash(record);
    // The time is when the viewer received the request, not one read from the log.
    m_recent.emplace_back(record, QTime::currentTime());
    while (m_recent.size() > RecentRequests)
        m_recent.pop_front();
    showStatus();
}

void ViewerWindow::programStateChanged()
{
    m_view->setInputEnabled(m_runner.isRunning() || !m_runner.hasCommand());
    // The constructor's call comes before any start and has nothing to report.
    if (m_runner.state() != ProgramRunner::NotStarted)
        report(QStringLiteral("program ") + m_runner.stateText());
    showStatus();
}

// What the status line says also goes to the terminal the viewer was started from.
void ViewerWindow::report(const QString &text)
{
    // Standard output carries the program's own output, so the viewer's lines go to standard
    // error.
    std::fprintf(stderr, "viewer: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void ViewerWindow::takeSnapshot()
{
    // An empty path means failure. Either outcome replaces the previous note, which stays until
    // the next command that sets one.
    const QString path = m_recorder.snapshot(m_source.image());
    m_note = path.isEmpty() ? QStringLiteral("snapshot failed: %1 is not writable").arg(m_options.root)
                            : QStringLiteral("snapshot saved as %1").arg(path);
    report(m_note);
    showStatus();
}

void ViewerWindow::showStatus()
{
    QString program = QStringLiteral("Program: %1").arg(m_runner.stateText());
    if (!m_runner.isRunning() && m_runner.hasCommand())
        program += QStringLiteral(" - F5 restarts it");

    QStringList view;
    // A negative x stands for a pointer outside the panel.
    const QPointF at = m_view->pointer();
    view << (at.x() >= 0 ? QStringLiteral("pointer %1,%2").arg(int(at.x())).arg(int(at.y()))
                         : QStringLiteral("pointer off the panel"));
    view << QStringLiteral("pen pressure %1%").arg(qRound(m_view->penPressure() * 100));
    view << QStringLiteral("scale %1%").arg(qRound(m_view->factor() * 100));
    view << (m_view->flashesEnabled() ? QStringLiteral("flashes on") : QStringLiteral("flashes off"));
    if (m_recorder.recording())
        view << QStringLiteral("RECORDING");
    if (m_input.dropped())
        view << QStringLiteral("%1 input events dropped (not read)").arg(m_input.dropped());
    const QString missing = m_input.missing();
    if (!missing.isEmpty())
        view << QStringLiteral("no %1 in this root").arg(missing);

    QStringList lines{program, view.join(QLatin1String(" | ")),
                      QStringLiteral("Update requests: %1").arg(m_source.updateCount())};
    // New requests are appended at the back, so walking backwards lists the latest first.
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it)
        lines << QStringLiteral("  %1 %2").arg(it->second.toString(QStringLiteral("HH:mm:ss.zzz")), it->first.summary());
    // Always as many lines, so the panel does not jump as requests and notes come.
    while (lines.size() < 3 + int(RecentRequests))
        lines << QString();
    // Added even when empty: with one request, four lines are padded to six and this makes the
    // seventh.
    lines << m_note;
    m_status->setText(lines.join(QLatin1Char('\n')));
}
