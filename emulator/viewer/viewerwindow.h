// The viewer's window: the panel, a tool bar with the viewer's own commands, and a status line with the
// program's state and the last update requests.
#ifndef VIEWERWINDOW_H
#define VIEWERWINDOW_H

#include "deviceinput.h"
#include "panelrecorder.h"
#include "panelsource.h"
#include "panelview.h"
#include "programrunner.h"

#include <QMainWindow>
#include <QTime>

#include <deque>

class QLabel;
class QScrollArea;
class QToolBar;

class ViewerWindow : public QMainWindow
{
    Q_OBJECT

public:
    struct Options
    {
        QString root;
        QStringList command; // empty: someone else runs the program
        PanelView::Scale scale = PanelView::Fit;
        bool flashes = true;
        int flashMs = 800;
        bool record = false;
    };

    explicit ViewerWindow(const Options &options);

    // Starts watching the panel and, when there is one, the program.
    void start();
    // Ends the program; the viewer is about to go.
    void stopProgram();

private:
    void buildActions();
    void fitToScreen();
    void setScale(PanelView::Scale scale);
    void panelChanged(const QImage &image);
    void updateLogged(const UpdateRecord &record);
    void programStateChanged();
    void takeSnapshot();
    void showStatus();
    void report(const QString &text);

    Options m_options;
    PanelSource m_source;
    DeviceInput m_input;
    ProgramRunner m_runner;
    PanelRecorder m_recorder;
    PanelView *m_view;
    QScrollArea *m_scroll;
    QLabel *m_status;
    QToolBar *m_toolBar = nullptr;
    std::deque<std::pair<UpdateRecord, QTime>> m_recent;
    QString m_note; // the outcome of the last command, e.g. where a snapshot went
};

#endif
