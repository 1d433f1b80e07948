// The log handler as the application has it: "log.txt" in the working directory and coloured lines on
// standard output, checked byte for byte.
#include "app/loghandler.h"
#include "net/peermessages.h"
#include "streamcapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray Esc = "\x1b";

// A file that cannot be opened reads as "<missing>", so a comparison with an empty array also
// shows that the file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the test inside a fresh working directory and returns to the old one afterwards.
class WorkingDir
{
public:
    // m_dir is declared before m_old, so the directory exists before it is entered. The
    // destructor's body steps out before the members go.
    WorkingDir() : m_old(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~WorkingDir() { QDir::setCurrent(m_old); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

void writeBytes(const QString &path, qint64 size, char fill)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(int(size), fill)) == size);
}

} // namespace

// Tests that write a log open a WorkingDir, then, in an inner block, a StreamCapture and the
// handler. The block's end takes the handler away before the capture, so nothing it writes
// escapes.
class TestLogHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatsLines_data();
    void formatsLines();
    void writesFileAndConsole();
    void movesAsideBigLogsAndCrashedRuns_data();
    void movesAsideBigLogsAndCrashedRuns();
    void movesAsideWhileRunning_data();
    void movesAsideWhileRunning();
    void writesAPeersRepeatsOnceThenCounts();
    void keepsDefaultOutputWhenFileCannotBeOpened();
    void keepsLinesWholeAcrossThreads();
};

void TestLogHandler::initTestCase()
{
    // Start from Qt's default output, which the handler gives back when it goes.
    qInstallMessageHandler(nullptr);
}

void TestLogHandler::formatsLines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fileLine");
    QTest::addColumn<QByteArray>("consoleAfterTime");

    const QByteArray grey = Esc + "[0;37m (";
    const QByteArray reset = Esc + "[0m\n";

    // The class is cut from the signature and padded to 20 columns: NtpClient has 9 characters, so
    // 11 spaces follow. The function name stands in the grey part without its class or return
    // type.
    QTest::newRow("warning with context")
        << int(QtWarningMsg) << QByteArray("F") << 280 << QByteArray("void NtpClient::onDisconnected()")
        << "Disconnected" << "Warning: Disconnected (F:280, void NtpClient::onDisconnected())"
        << Esc + "[01;33mNtpClient           Disconnected" + grey + "onDisconnected() F:280)" + reset;
    // A null file and function drop the whole grey part on the console, while the file line keeps
    // its empty fields as "(:0, )".
    QTest::newRow("no context")
        << int(QtDebugMsg) << QByteArray() << 0 << QByteArray() << "plain"
        << "Debug: plain (:0, )"
        << Esc + "[02;32m" + QByteArray(20, ' ') + "plain" + reset;
    // Without "::" there is no class to show: the column is 20 blanks, and the grey part carries
    // the full signature.
    QTest::newRow("signature without scope")
        << int(QtInfoMsg) << QByteArray("src/main.cpp") << 12 << QByteArray("int main(int, char**)") << "up"
        << "Info: up (src/main.cpp:12, int main(int, char**))"
        << Esc + "[01;32m" + QByteArray(20, ' ') + "up" + grey + "int main(int, char**) src/main.cpp:12)" + reset;
    // In the file line the text is in place before the file name is filled in, so its "%3" becomes
    // a.cpp. The console line keeps "%3" as it is.
    QTest::newRow("marker in the text is filled with the file name")
        << int(QtCriticalMsg) << QByteArray("a.cpp") << 7 << QByteArray("void A::f()") << "value %3"
        << "Critical: value a.cpp (a.cpp:7, void A::f())"
        << Esc + "[01;31mA                   value %3" + grey + "f() a.cpp:7)" + reset;
    QTest::newRow("marker in the file name is filled with the line")
        << int(QtWarningMsg) << QByteArray("b%4.cpp") << 8 << QByteArray("void B::g()") << "plain"
        << "Warning: plain (b8.cpp:8, void B::g())"
        << Esc + "[01;33mB                   plain" + grey + "g() b%4.cpp:8)" + reset;
    QTest::newRow("function without file")
        << int(QtFatalMsg) << QByteArray() << 0 << QByteArray("void Digitizer::run()") << "gone"
        << "Fatal: gone (:0, void Digitizer::run())"
        << Esc + "[01;31mDigitizer           gone" + grey + "run() )" + reset;
    // The class name here has 36 characters: the 20 columns are a minimum, so it is neither cut
    // nor followed by a space. The text must come out as UTF-8.
    QTest::newRow("long class, nested scope, non-ASCII text")
        << int(QtWarningMsg) << QByteArray("x.cpp") << 3
        << QByteArray("static bool Outer::VeryLongClassNameBeyondTwenty::check(const QString&)") << "größe"
        << QString::fromUtf8("Warning: größe (x.cpp:3, static bool Outer::VeryLongClassNameBeyondTwenty::check(const QString&))")
        << Esc + "[01;33mOuter::VeryLongClassNameBeyondTwenty" + QString::fromUtf8("größe").toUtf8() + grey
               + "check(const QString&) x.cpp:3)" + reset;
}

void TestLogHandler::formatsLines()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, function);
    QFETCH(QString, message);
    QFETCH(QString, fileLine);
    QFETCH(QByteArray, consoleAfterTime);

    // A default QByteArray is null, but its constData() still points to an empty string. The
    // nullptr has to be passed by hand to get the context of a message without one.
    const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line,
                                     function.isNull() ? nullptr : function.constData(), nullptr);
    const auto msgType = QtMsgType(type);
    QCOMPARE(LogHandler::fileLine(msgType, context, message), fileLine);
    QCOMPARE(LogHandler::consoleLine(msgType, context, message, QTime(13, 4, 5, 67)),
             "04:05.067 " + consoleAfterTime);
}

void TestLogHandler::writesFileAndConsole()
{
    WorkingDir dir;
    {
        StreamCapture out(STDOUT_FILENO, dir.path("stdout"));
        LogHandler handler;
        QVERIFY(handler.isInstalled());
        QMessageLogger("F", 280, "void NtpClient::onDisconnected()").warning("Disconnected");
        QMessageLogger().debug("%s", "no context");
        // The text goes through "%s" because printf would read its percent signs as conversions.
        // It also carries the "%3" case through the installed handler: m.cpp in the file, "%3" on
        // the console.
        QMessageLogger("m.cpp", 9, "int main(int, char**)").info("%s", "100% %3 done");
    }
    // After the handler is gone Qt's default output takes over, and the file gets nothing more.
    qDebug("after");

    QCOMPARE(readFile(dir.path("log.txt")),
             QByteArray("Warning: Disconnected (F:280, void NtpClient::onDisconnected())\n"
                        "Debug: no context (:0, )\n"
                        "Info: 100% m.cpp done (m.cpp:9, int main(int, char**))\n"));

    const QList<QByteArray> lines = readFile(dir.path("stdout")).split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[3].isEmpty());
    const QRegularExpression time("^\\d\\d:\\d\\d\\.\\d\\d\\d $");
    const QByteArray expected[] = {
        Esc + "[01;33mNtpClient           Disconnected" + Esc + "[0;37m (onDisconnected() F:280)" + Esc + "[0m",
        Esc + "[02;32m                    no context" + Esc + "[0m",
        Esc + "[01;32m                    100% %3 done" + Esc + "[0;37m (int main(int, char**) m.cpp:9)" + Esc
            + "[0m",
    };
    // The time cannot be known in advance, so its ten characters, as in "04:05.067 ", are matched
    // by pattern and the rest compared exactly.
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(time.match(QString::fromLatin1(lines[i].left(10))).hasMatch(), lines[i].constData());
        QCOMPARE(lines[i].mid(10), expected[i]);
    }
}

// The threshold must be exceeded, not just reached: 1048576 bytes are emptied in place, 1048577
// move to log.txt.old. After a crash the size does not matter. A size of -1 stands for no log at
// all.
void TestLogHandler::movesAsideBigLogsAndCrashedRuns_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("exactly 1 MiB is emptied") << qint64(1048576) << int(LogHandler::NewRun) << false;
    QTest::newRow("one byte more moves aside") << qint64(1048577) << int(LogHandler::NewRun) << true;
    QTest::newRow("a small one moves aside after a crash") << qint64(20) << int(LogHandler::CrashRelaunch) << true;
    QTest::newRow("a big one too") << qint64(1048577) << int(LogHandler::CrashRelaunch) << true;
    QTest::newRow("no log after a crash keeps the predecessor") << qint64(-1) << int(LogHandler::CrashRelaunch)
                                                                << false;
}

void TestLogHandler::movesAsideBigLogsAndCrashedRuns()
{
    QFETCH(qint64, size);
    QFETCH(int, start);
    QFETCH(bool, rotated);

    WorkingDir dir;
    if (size >= 0)
        writeBytes(dir.path("log.txt"), size, 'n');
    // The predecessor has other contents than the log, so the final comparison tells whether it
    // was replaced or left alone.
    writeBytes(dir.path("log.txt.old"), 10, 'o');
    {
        StreamCapture out(STDOUT_FILENO, dir.path("stdout"));
        LogHandler handler{LogHandler::Start(start)};
        QVERIFY(handler.isInstalled());
    }
    QCOMPARE(QFileInfo(dir.path("log.txt")).size(), qint64(0));
    QCOMPARE(readFile(dir.path("log.txt.old")), rotated ? QByteArray(int(size), 'n') : QByteArray(10, 'o'));
}

void TestLogHandler::movesAsideWhileRunning_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("a line ending at exactly 1 MiB stays") << qint64(1048576) << false;
    QTest::newRow("one that ends a byte past it moves the log aside") << qint64(1048577) << true;
    QTest::newRow("and so does one that starts right at it") << qint64(1048576 + 20) << true;
}

// The log of a long run never holds much more than twice the threshold: the file that crosses it becomes the
// predecessor, as at start, and the next line begins a new one.
void TestLogHandler::movesAsideWhileRunning()
{
    QFETCH(qint64, size);
    QFETCH(bool, rotated);

    WorkingDir dir;
    writeBytes(dir.path("log.txt.old"), 10, 'o');
    QByteArray written;
    {
        StreamCapture out(STDOUT_FILENO, dir.path("stdout"));
        LogHandler handler;
        // Lines without context: "Debug: " + text + " (:0, )" + newline, 15 bytes besides the text.
        const auto log = [&](int length) {
            // 1015 bytes per full line leave 1 when divided by 26, so the letter moves on by one
            // with each full line: a, b, c and so on. A lost or swapped line would change the
            // comparison.
            const QByteArray text(length, char('a' + written.size() % 26));
            QMessageLogger().debug("%s", text.constData());
            written += "Debug: " + text + " (:0, )\n";
        };
        // Full lines go out until at most 1015 bytes are missing. For 1048576 that is 1033 lines
        // with 1048495 bytes, and a last line of 81 bytes, 66 of them text, lands exactly on the
        // target. The other two rows end with 82 and 101 bytes.
        while (size - written.size() > 1015)
            log(1000);
        log(int(size - written.size()) - 15);
        QCOMPARE(written.size(), int(size));
        // Read while the handler is still alive: the lines must have reached the file by now, and
        // after a move an empty log.txt must already be there, or readFile() would give its
        // marker.
        QCOMPARE(readFile(dir.path("log.txt")), rotated ? QByteArray() : written);
        QCOMPARE(readFile(dir.path("log.txt.old")), rotated ? written : QByteArray(10, 'o'));
        // A log kept at the threshold goes aside with the line that crosses it.
        QMessageLogger().debug("next");
    }
    // These 19 bytes decide the first row: 1048576 + 19 is past the threshold, so the line moves
    // aside with the log it completed and log.txt is empty again. In the other rows it is the
    // first line of the new log.
    const QByteArray next = "Debug: next (:0, )\n";
    QCOMPARE(readFile(dir.path("log.txt")), rotated ? next : QByteArray());
    QCOMPARE(readFile(dir.path("log.txt.old")), rotated ? written : written + next);
}

// What a network peer causes by asking again and again: once per kind, then a count at each power of ten.
void TestLogHandler::writesAPeersRepeatsOnceThenCounts()
{
    WorkingDir dir;
    {
        StreamCapture out(STDOUT_FILENO, dir.path("stdout"));
        LogHandler handler;
        const QMessageLogger gauge("h.cpp", 5, "void H::f()");
        {
            // The counts last as long as the process, so the kinds used here must not have been
            // used in a scope earlier.
            PeerMessages::Scope peer;
            // Of 1000 calls four are written: the 1st, 10th, 100th and 1000th.
            for (int i = 0; i < 1000; ++i)
                gauge.warning("no gauge");
            // Another text from the same place is another kind.
            gauge.warning("no sensor");
            gauge.warning("no sensor");
            // Never held back: what ends the program.
            gauge.critical("bad");
            gauge.critical("bad");
            // Another thread's messages are its own business.
            std::thread([&] { gauge.warning("no gauge"); }).join();
        }
        {
            // A named kind: the library's format, whatever was filled in.
            PeerMessages::Scope library("Failed to send data in request for `%s'");
            QMessageLogger("l.cpp", 9, "void L::log()").warning("Failed to send data in request for `/a'");
            QMessageLogger("l.cpp", 9, "void L::log()").warning("Failed to send data in request for `/b'");
        }
        // Outside a scope everything is written.
        gauge.warning("no gauge");
    }
    const QByteArray place = " (h.cpp:5, void H::f())\n";
    const QByteArray counted = " times so far; repeats are counted, not written)";
    // The count belongs to the message text, so it stands before the place. The fifth "no gauge"
    // comes from the other thread: the scope is thread-local, so it goes out uncounted.
    QCOMPARE(readFile(dir.path("log.txt")),
             "Warning: no gauge" + place + "Warning: no gauge (10" + counted + place + "Warning: no gauge (100"
                 + counted + place + "Warning: no gauge (1000" + counted + place + "Warning: no sensor" + place
                 + "Critical: bad" + place + "Critical: bad" + place + "Warning: no gauge" + place
                 + "Warning: Failed to send data in request for `/a' (l.cpp:9, void L::log())\n"
                 + "Warning: no gauge" + place);
}

void TestLogHandler::keepsDefaultOutputWhenFileCannotBeOpened()
{
    WorkingDir dir;
    // A directory of that name makes the opening fail whatever rights the user has, even for root.
    QVERIFY(QDir(dir.path(".")).mkdir("log.txt"));
    {
        StreamCapture err(STDERR_FILENO, dir.path("stderr"));
        LogHandler handler;
        QVERIFY(!handler.isInstalled());
        qWarning("still here");
    }
    const QByteArray err = readFile(dir.path("stderr"));
    QVERIFY2(err.startsWith("messagehandler: unable to open log.txt!\n"), err.constData());
    // Qt's own output got the message: the handler was never installed.
    QVERIFY2(err.contains("still here"), err.constData());
}

void TestLogHandler::keepsLinesWholeAcrossThreads()
{
    const int threads = 4;
    const int perThread = 300;
    WorkingDir dir;
    {
        StreamCapture out(STDOUT_FILENO, dir.path("stdout"));
        LogHandler handler;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // Each worker has its own letter and line number, so a line mixed from two threads
            // matches neither check below.
            workers.emplace_back([t] {
                const QByteArray body(200, char('a' + t));
                for (int i = 0; i < perThread; ++i)
                    QMessageLogger("t.cpp", t, "void Worker::run()").debug("%d %s", i, body.constData());
            });
        }
        // The join comes before the block ends: the handler must outlive the threads that log
        // through it.
        for (std::thread &worker : workers)
            worker.join();
    }

    // The order between threads is open, so lines are compared as a set. Together with the count
    // of 1200 this also rules out doubles, which a set alone would swallow.
    QSet<QByteArray> expectedFile;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            expectedFile.insert("Debug: " + QByteArray::number(i) + ' ' + QByteArray(200, char('a' + t)) + " (t.cpp:"
                                + QByteArray::number(t) + ", void Worker::run())");
        }
    }
    QList<QByteArray> fileLines = readFile(dir.path("log.txt")).split('\n');
    QVERIFY(fileLines.takeLast().isEmpty());
    QCOMPARE(fileLines.size(), threads * perThread);
    QCOMPARE(QSet<QByteArray>(fileLines.begin(), fileLines.end()), expectedFile);

    QList<QByteArray> consoleLines = readFile(dir.path("stdout")).split('\n');
    QVERIFY(consoleLines.takeLast().isEmpty());
    QCOMPARE(consoleLines.size(), threads * perThread);
    // "Worker" and 14 blanks make the 20 columns. One letter repeated 200 times, with both
    // anchors, rejects a line that another thread has broken into.
    const QRegularExpression whole(QString::fromLatin1(
        "^\\d\\d:\\d\\d\\.\\d\\d\\d \\x1b\\[02;32mWorker {14}\\d+ (a{200}|b{200}|c{200}|d{200})"
        "\\x1b\\[0;37m \\(run\\(\\) t\\.cpp:\\d\\)\\x1b\\[0m$"));
    for (const QByteArray &line : consoleLines)
        QVERIFY2(whole.match(QString::fromLatin1(line)).hasMatch(), line.constData());
}

QTEST_GUILESS_MAIN(TestLogHandler)
#include "tst_loghandler.moc"
