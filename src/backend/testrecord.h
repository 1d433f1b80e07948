// The test record: every verdict as one JSON object per line, for the production line's own tools (when each
// test ran and how long, what was measured against which limits, which program judged it, in which sequence and
// boot). It lives beside the settings store. A line goes to disk whole in one write and is synced before its
// verdict counts as stored; a torn last line (power lost mid-write) is read as absent and cut off at the next
// start; past its bound the file becomes its ".old" predecessor, kept once, as the log does.
#ifndef TESTRECORD_H
#define TESTRECORD_H

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantList>

#include <optional>

class TestRecord
{
public:
    enum Start { PowerOn, CrashRelaunch, WatchdogReboot };
    // Told once by the program's entry, before the backend records anything: the version in every line and
    // how this start came about.
    static void setRun(const QString &version, Start start);

    // Takes this start's boot number and cuts off a torn last line.
    TestRecord();

    // The window shows `page` (empty: the front page), in `sequence` at `position` (empty and -1: none). The
    // same page again only updates where it stands: it is still the showing that began earlier.
    void pageShown(const QString &page, const QString &sequence, int position);

    // The verdict's line, made now and written by writePending.
    void add(const QString &test, bool passed, const QString &result, const QJsonArray &measurements);
    // Writes the lines made so far, in order; true once every one is on disk. A line that could not be
    // written stays for the next try.
    bool writePending();

    // One measurement, as the pages and the backend judge them; a limit left out was not judged against.
    static QJsonObject measurement(const QString &name, const QJsonValue &value, const QString &unit,
                                   std::optional<double> low = std::nullopt, std::optional<double> high = std::nullopt);
    // Measurements as QML gives them (a list of objects), kept to the record's fields and types.
    static QJsonArray measurements(const QVariantList &given);

    // Every whole line of both parts, oldest first.
    static QJsonArray lines();
    // The whole record as one JSON document: an array of the lines' objects.
    static QByteArray document();

    // Host paths beside the settings store.
    static QString filePath();
    static QString oldFilePath();

    // About 400 runs of a whole sequence (some 25 lines of under 700 bytes each): far more than one device
    // sees on the line, while the document served and uploaded stays under half a MiB over Wi-Fi.
    static constexpr qint64 RotationThreshold = 256 * 1024;

private:
    struct Showing {
        QString page;
        QString sequence;
        int position = -1;
        QDateTime shownUtc;
        qint64 shownNs = 0;
    };

    const Showing &showingOf(const QString &test) const;
    QJsonObject line(const QString &test, bool passed, const QString &result, const QJsonArray &measurements) const;
    bool writeLine(const QByteArray &line);

    QElapsedTimer m_clock;
    int m_boot = 0;
    // What a verdict without a page of its own (the backend's at start) counts from.
    Showing m_start;
    QHash<QString, Showing> m_shown;
    QString m_currentPage;
    QList<QByteArray> m_pending;
};

#endif
