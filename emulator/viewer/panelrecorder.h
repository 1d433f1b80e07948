// Panel pictures as files: a snapshot on request, and while recording every change of the panel as a numbered
// PNG in .emulator/snapshots/, as the headless run saves them (NNNN = update requests logged so far).
#ifndef PANELRECORDER_H
#define PANELRECORDER_H

#include <QImage>
#include <QString>

class PanelRecorder
{
public:
    explicit PanelRecorder(const QString &root);
    ~PanelRecorder();

    // Saves the panel as ROOT/snapshot-N.png, N the next free number; the file's path, or empty on failure.
    QString snapshot(const QImage &panel);

    void setRecording(bool on) { m_recording = on; }
    bool recording() const { return m_recording; }
    // A changed panel after `updateCount` logged update requests; saved in the background while recording.
    void panelChanged(const QImage &panel, int updateCount);
    // Where the last recorded picture went.
    QString lastRecorded() const { return m_lastRecorded; }

private:
    QString m_root;
    bool m_recording = false;
    int m_lastNumber = 0;
    QString m_lastRecorded;
};

#endif
