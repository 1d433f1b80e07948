/*
 * Turns each verdict into one JSON line, queues it in memory and appends it to a file in the
 * settings folder. pageShown notes when a page came up; add looks that showing up, builds and
 * masks the line, and leaves it in m_pending until writePending gets it to disk. Boot number, run
 * version and start kind go into every line, so setRun belongs before the first add. Rotation
 * happens at construction or right after a stored line, and the static readers join the old part
 * and the current one.
 */
#include "backend/testrecord.h"

#include "backend/settings.h"
#include "backend/settingsstore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char RecordFileName[] = "test-record.jsonl";
const char BootFileName[] = "test-record.boot";
const char RotatedSuffix[] = ".old";
// What a secret setting's value becomes wherever it turns up in a line.
const char Withheld[] = "********";
const char *const SerialNumberKeys[] = {Settings::DeviceSN, Settings::PcbaSN, Settings::BatteryID, Settings::EpdID};

// Shared by the whole process: setRun fills these two and line() reads them at each verdict.
// Without a setRun, lines carry "unknown" and "power on".
QString runVersion = QStringLiteral("unknown");
TestRecord::Start runStart = TestRecord::PowerOn;

// There is no default case, so a compiler can point out an enumerator added later; any value not
// listed reads as "power on".
QString startName(TestRecord::Start start)
{
    switch (start) {
    case TestRecord::CrashRelaunch:
        return QStringLiteral("crash relaunch");
    case TestRecord::WatchdogReboot:
        return QStringLiteral("watchdog reboot");
    case TestRecord::PowerOn:
        break;
    }
    return QStringLiteral("power on");
}

// Ends in a slash, so callers append a bare file name.
QString folder()
{
    return QFileInfo(SettingsStore().fileName()).absolutePath() + QLatin1Char('/');
}

QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The explicit size keeps text behind a NUL byte; a secret cut short there would not be matched in
// full.
QString setting(const char *key)
{
    const QByteArray value = Settings::value(QLatin1String(key));
    return QString::fromUtf8(value.constData(), value.size());
}

// Whatever an operator typed or a page passed may hold a password by mistake: it is never written.
bool withholdSecrets(QJsonValue &value, const QStringList &secrets)
{
    // Qt's JSON containers hand out copies, so a changed inner value has to be put back at each
    // level. The result tells the caller whether to do that; on false, value is untouched. Object
    // keys are not searched, only values.
    bool found = false;
    if (value.isString()) {
        QString text = value.toString();
        for (const QString &secret : secrets) {
            if (!secret.isEmpty() && text.contains(secret)) {
                text.replace(secret, QLatin1String(Withheld));
                found = true;
            }
        }
        if (found)
            value = text;
    } else if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonValue inner = it.value();
            if (withholdSecrets(inner, secrets)) {
                it.value() = inner;
                found = true;
            }
        }
        if (found)
            value = object;
    } else if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            QJsonValue inner = array.at(i);
            if (withholdSecrets(inner, secrets)) {
                array.replace(i, inner);
                found = true;
            }
        }
        if (found)
            value = array;
    }
    return found;
}

// Syncing a file does not make its name durable: a new or renamed entry needs its folder synced
// too.
bool syncFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The record's predecessor gives way to it, as the log's does.
void rotate()
{
    const QString path = TestRecord::filePath();
    // QFile::rename refuses to overwrite, so the older predecessor has to go first.
    QFile::remove(TestRecord::oldFilePath());
    QFile::rename(path, TestRecord::oldFilePath());
    syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()));
}

// A power cut mid-write leaves the start of a line without its end: cut it off, so the next line starts clean.
void cutTornLine()
{
    const QString path = TestRecord::filePath();
    QFile file(path);
    if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadWrite))
        return;
    const QByteArray bytes = file.readAll();
    if (bytes.endsWith('\n'))
        return;
    // With `{}`, a line break and `{"a` in the file, the last break is at 2, so 3 bytes stay and 3
    // are cut. With no break at all lastIndexOf gives -1, whole is 0 and the file is emptied.
    const qint64 whole = bytes.lastIndexOf('\n') + 1;
    qWarning() << "TEST RECORD: a torn last line of" << bytes.size() - whole << "bytes is cut off";
    if (file.resize(whole))
        ::fsync(file.handle());
}

// The boot number grows by one with each start, on disk before the first line names it.
int nextBoot()
{
    const QByteArray path = QFile::encodeName(folder() + QLatin1String(BootFileName));
    QFile current(QString::fromLocal8Bit(path));
    // A missing or unreadable count stays 0, so this start becomes boot 1; a stored "41" gives 42.
    int boot = 0;
    if (current.open(QIODevice::ReadOnly))
        boot = current.readAll().trimmed().toInt();
    ++boot;
    // Written beside the real file and renamed over it only after the sync, so an interrupted
    // store leaves the former count readable instead of an empty file.
    const QByteArray temporary = path + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const QByteArray text = QByteArray::number(boot) + '\n';
    bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        // Not fatal: the number still serves this run's lines.
        qWarning() << "TEST RECORD: the boot number" << boot << "could not be stored";
    }
    return boot;
}

QJsonArray wholeLines(const QString &path)
{
    QFile file(path);
    QJsonArray out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = file.readAll();
    int begin = 0;
    // Bytes after the last line break are never parsed, which is how a torn line stays out. A
    // complete line that is not a JSON object is skipped and reading goes on.
    for (int end = bytes.indexOf('\n'); end >= 0; begin = end + 1, end = bytes.indexOf('\n', begin)) {
        const QJsonDocument line = QJsonDocument::fromJson(bytes.mid(begin, end - begin));
        if (line.isObject())
            out.append(line.object());
    }
    return out;
}

} // namespace

void TestRecord::setRun(const QString &version, Start start)
{
    runVersion = version;
    runStart = start;
}

// The order matters: the folder must exist before the boot file is written, and rotation comes
// before the cut, so that the cut works on the file that will be appended to. m_clock starts here,
// which makes the zero shownNs of m_start mean this moment.
TestRecord::TestRecord()
{
    m_clock.start();
    m_start.shownUtc = QDateTime::currentDateTimeUtc();
    QDir().mkpath(folder());
    if (QFileInfo(filePath()).size() > RotationThreshold)
        rotate();
    cutTornLine();
    m_boot = nextBoot();
}

QString TestRecord::filePath()
{
    return folder() + QLatin1String(RecordFileName);
}

QString TestRecord::oldFilePath()
{
    return filePath() + QLatin1String(RotatedSuffix);
}

void TestRecord::pageShown(const QString &page, const QString &sequence, int position)
{
    Showing &showing = m_shown[page];
    // Coming back to a page after another one restarts its time. The null check covers the very
    // first front page: its name is empty, just as m_currentPage is at first, so the comparison
    // alone would leave it without a time.
    if (page != m_currentPage || showing.shownUtc.isNull()) {
        showing.page = page;
        showing.shownUtc = QDateTime::currentDateTimeUtc();
        showing.shownNs = m_clock.nsecsElapsed();
    }
    showing.sequence = sequence;
    showing.position = position;
    m_currentPage = page;
}

// The page named like the test (or like its first word: the battery page judges "battery standby"), else
// the page on screen, else the start.
const TestRecord::Showing &TestRecord::showingOf(const QString &test) const
{
    // For "battery standby" the keys tried are "battery standby", then "battery". The front page
    // is stored under the empty name, so an empty key is passed over to keep a nameless test from
    // matching it.
    for (const QString &page : {test, test.section(QLatin1Char(' '), 0, 0)}) {
        const auto found = m_shown.constFind(page);
        if (found != m_shown.constEnd() && !page.isEmpty())
            return *found;
    }
    const auto current = m_shown.constFind(m_currentPage);
    if (current != m_shown.constEnd() && !m_currentPage.isEmpty())
        return *current;
    // Also reached while the front page is up, since m_currentPage is then empty. The reference
    // returned may point into m_shown, so use it before the next pageShown.
    return m_start;
}

// The wall clock gives the two timestamps, the elapsed timer gives the duration, so setting the
// device's time during a test does not distort "seconds". That is rounded to milliseconds:
// 1234567890 ns becomes 1235 ms, then 1.235.
QJsonObject TestRecord::line(const QString &test, bool passed, const QString &result,
                             const QJsonArray &measurements) const
{
    const Showing &showing = showingOf(test);
    const qint64 judgedNs = m_clock.nsecsElapsed();
    QJsonObject serialNumbers;
    for (const char *key : SerialNumberKeys)
        serialNumbers.insert(QLatin1String(key), setting(key));
    QJsonObject line{
        {QStringLiteral("test"), test},
        {QStringLiteral("verdict"), passed ? QStringLiteral("pass") : QStringLiteral("fail")},
        {QStringLiteral("result"), result},
        {QStringLiteral("page"), showing.page.isEmpty() ? QJsonValue() : QJsonValue(showing.page)},
        {QStringLiteral("sequence"),
         showing.sequence.isEmpty() ? QJsonValue()
                                    : QJsonObject{{QStringLiteral("name"), showing.sequence},
                                                  {QStringLiteral("position"), showing.position}}},
        {QStringLiteral("shown"), utcText(showing.shownUtc)},
        {QStringLiteral("judged"), utcText(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("seconds"), qRound64((judgedNs - showing.shownNs) / 1e6) / 1000.0},
        {QStringLiteral("boot"),
         QJsonObject{{QStringLiteral("number"), m_boot}, {QStringLiteral("start"), startName(runStart)}}},
        {QStringLiteral("version"), runVersion},
        {QStringLiteral("serialNumbers"), serialNumbers},
        {QStringLiteral("measurements"), measurements}};

    // Secrets are read afresh for each verdict, so a password changed during the run is masked
    // too. The check covers the finished line, serial numbers and measurements included.
    QStringList secrets;
    for (const QString &key : Settings::secretKeys())
        secrets << setting(key.toLatin1().constData());
    QJsonValue checked(line);
    if (withholdSecrets(checked, secrets)) {
        // Which field, not what: the value is the secret.
        qWarning() << "TEST RECORD: a secret setting's value in the verdict of" << test << "is withheld";
    }
    return checked.toObject();
}

void TestRecord::add(const QString &test, bool passed, const QString &result, const QJsonArray &measurements)
{
    // Compact JSON escapes line breaks inside texts, so the one added here is the only one in the
    // line; wholeLines splits on that.
    m_pending.append(QJsonDocument(line(test, passed, result, measurements)).toJson(QJsonDocument::Compact) + '\n');
}

bool TestRecord::writePending()
{
    // Stops at the first failure and drops a line only once it is stored, so later verdicts cannot
    // overtake an earlier one.
    while (!m_pending.isEmpty()) {
        if (!writeLine(m_pending.constFirst()))
            return false;
        m_pending.removeFirst();
    }
    return true;
}

// One write, so a reader (or a power cut) sees the line whole or not at all; a short one is taken back.
bool TestRecord::writeLine(const QByteArray &line)
{
    const QByteArray path = QFile::encodeName(filePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        qWarning() << "TEST RECORD NOT WRITTEN: cannot open" << filePath() << std::strerror(errno);
        return false;
    }
    struct stat before;
    // An empty file counts as new: its folder entry may not be on disk yet, so the folder is
    // synced after the first stored line.
    const bool created = ::fstat(fd, &before) == 0 && before.st_size == 0;
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    bool stored = written == line.size();
    if (!stored) {
        // A short write sets no errno, so a full disk is reported for it. The value is kept now
        // because ftruncate may change errno.
        const int error = written < 0 ? errno : ENOSPC;
        if (written > 0 && ::ftruncate(fd, before.st_size) != 0)
            qWarning() << "TEST RECORD: a short line could not be taken back";
        qWarning() << "TEST RECORD NOT WRITTEN:" << std::strerror(error);
    } else if (::fsync(fd) != 0) {
        qWarning() << "TEST RECORD NOT SYNCED:" << std::strerror(errno);
        stored = false;
    }
    struct stat after;
    const bool oversized = ::fstat(fd, &after) == 0 && after.st_size > RotationThreshold;
    ::close(fd);
    if (stored && created)
        syncFolder(QFile::encodeName(QFileInfo(filePath()).absolutePath()));
    // Checked after the append, so a line is never split between the two parts; the next writeLine
    // creates the new file through O_CREAT.
    if (stored && oversized)
        rotate();
    return stored;
}

QJsonObject TestRecord::measurement(const QString &name, const QJsonValue &value, const QString &unit,
                                    std::optional<double> low, std::optional<double> high)
{
    QJsonObject out{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}, {QStringLiteral("unit"), unit}};
    if (low)
        out.insert(QStringLiteral("low"), *low);
    if (high)
        out.insert(QStringLiteral("high"), *high);
    return out;
}

// An entry that is not an object converts to an empty map and is dropped for want of a name. One
// with an unusable value stays, with null as its value, so the record still shows that the
// measurement was attempted.
QJsonArray TestRecord::measurements(const QVariantList &given)
{
    QJsonArray out;
    for (const QVariant &entry : given) {
        const QJsonObject object = QJsonObject::fromVariantMap(entry.toMap());
        const QString name = object.value(QStringLiteral("name")).toString();
        if (name.isEmpty()) {
            qWarning() << "TEST RECORD: a measurement without a name is left out:" << entry;
            continue;
        }
        // A number, a text or a yes/no; anything else (NaN from an unreadable sensor among them) is no value.
        QJsonValue value = object.value(QStringLiteral("value"));
        if (!(value.isDouble() && std::isfinite(value.toDouble())) && !value.isString() && !value.isBool())
            value = QJsonValue();
        // Only a number counts as a limit: the text "5" is treated like a missing one, and its
        // field is left out.
        const auto limit = [&object](const char *key) -> std::optional<double> {
            const QJsonValue limit = object.value(QLatin1String(key));
            return limit.isDouble() ? std::optional<double>(limit.toDouble()) : std::nullopt;
        };
        out.append(measurement(name, value, object.value(QStringLiteral("unit")).toString(), limit("low"),
                               limit("high")));
    }
    return out;
}

// The predecessor holds the earlier lines, so it goes first. A part that cannot be opened adds
// nothing.
QJsonArray TestRecord::lines()
{
    QJsonArray out = wholeLines(oldFilePath());
    for (const QJsonValue &line : wholeLines(filePath()))
        out.append(line);
    return out;
}

QByteArray TestRecord::document()
{
    return QJsonDocument(lines()).toJson(QJsonDocument::Compact);
}
