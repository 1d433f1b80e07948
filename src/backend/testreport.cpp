#include "backend/testreport.h"

#include "backend/devicefile.h"
#include "backend/deviceparameters.h"
#include "backend/ftpupload.h"
#include "backend/operatortext.h"
#include "backend/settings.h"
#include "backend/testresults.h"
#include "backend/wifi.h"
#include "devroot_qt.h"
#include "backend/testrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLocale>

#include <sys/stat.h>

namespace {

const char Model[] = "QX2931";
const char ReportFolder[] = "/tmp/";

// Every byte: a NUL must be seen, not end the text.
QString setting(const char *key)
{
    const QByteArray value = Settings::value(QLatin1String(key));
    return QString::fromUtf8(value.constData(), value.size());
}

// Values are typed or scanned: a line break in one must not start a line of its own.
QString oneLine(QString text)
{
    // Each character is replaced by one space, so the length stays the same and the column width
    // worked out from the raw texts still fits: a CR LF pair becomes two spaces.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return text;
}

// The upload settings that become parts of FTP commands.
const char *const UploadSettings[] = {Settings::FtpHost, Settings::FtpPath, Settings::FtpUsername,
                                      Settings::FtpPassword};

// The upload target of a file from the settings, without its password. Setting values are taken as they are:
// nothing in them is percent-decoded. A piece QUrl refuses leaves the URL invalid; the next piece set would
// clear that.
QUrl uploadDestination(const QString &fileName)
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    const QString server = setting(Settings::FtpHost);
    const QStringList pieces = server.split(QLatin1Char(':'));
    url.setHost(pieces.first(), QUrl::DecodedMode);
    bool numeric = false;
    const int port = pieces.last().toInt(&numeric);
    if (url.isValid() && pieces.size() > 1 && numeric)
        url.setPort(port);
    if (!url.isValid())
        return url;
    QString path = setting(Settings::FtpPath);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + fileName, QUrl::DecodedMode);
    const QString user = setting(Settings::FtpUsername);
    url.setUserName(user.isEmpty() ? QStringLiteral("anonymous") : user, QUrl::DecodedMode);
    return url;
}

// The test record goes up beside the report under the report's name with its ending changed.
QString recordFileName()
{
    const QString report = Settings::resultsFilename();
    return report.left(report.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".json");
}

} // namespace

// Keeps references and owns none of the three objects, so they must outlive the report.
TestReport::TestReport(TestResults &results, Wifi &wifi, DeviceParameters &parameters, QObject *parent)
    : QObject(parent)
    , m_results(results)
    , m_wifi(wifi)
    , m_parameters(parameters)
{
}

QString TestReport::reportPath()
{
    return QLatin1String(ReportFolder) + Settings::resultsFilename();
}

QString TestReport::getResults()
{
    m_wifi.recordSignalFigures();
    const QStringList failed = m_results.failedTests();
    const QStringList passed = m_results.okTests();
    const QStringMap texts = m_results.results();

    // The value column: past the longest test line, and never left of "Test result".
    int longest = 11;
    for (const QString &test : failed + passed)
        longest = qMax(longest, test.size() + texts.value(test).size());
    const int width = 4 + longest;

    QString report;
    const auto line = [&report, width](const QString &label, const QString &value) {
        report += (oneLine(label) + QLatin1Char(':')).leftJustified(width) + QLatin1Char(' ') + oneLine(value) +
                  QLatin1String("\r\n");
    };
    const auto optionalLine = [&line](const QString &label, const QString &value) {
        if (!value.isEmpty())
            line(label, value);
    };
    const auto testLabel = [&texts](const QString &test) {
        const QString text = texts.value(test);
        return text.isEmpty() ? test : test + QLatin1String(", ") + text;
    };

    line(QStringLiteral("Model"), QLatin1String(Model));
    optionalLine(QStringLiteral("Device SN"), setting(Settings::DeviceSN));
    line(QStringLiteral("PCBA SN"), setting(Settings::PcbaSN));
    line(QStringLiteral("CPU ID"), m_parameters.cpuId());
    optionalLine(QStringLiteral("EPD ID"), setting(Settings::EpdID));
    line(QStringLiteral("EPD VCOM"), QString::number(m_parameters.getVcom(), 'g', 6) + QLatin1Char('V'));
    optionalLine(QStringLiteral("Battery ID"), setting(Settings::BatteryID));
    line(QStringLiteral("RTC time"),
         QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("HH:mm:ss dd.MM.yyyy")));
    line(QStringLiteral("Wacom FW"), m_parameters.wacomVersion());
    line(QStringLiteral("CTP FW"), m_parameters.cyttspVersion());
    report += QLatin1String("\r\n");
    for (const QString &test : failed)
        line(testLabel(test), QStringLiteral("Fail"));
    for (const QString &test : passed)
        line(testLabel(test), QStringLiteral("Pass"));
    line(QStringLiteral("Test result"), failed.isEmpty() ? QStringLiteral("Pass") : QStringLiteral("Fail"));
    return report;
}

QString TestReport::replaceReportFile()
{
    // A new file renamed into place: a crash or a full disk leaves the last good report, not half of one.
    switch (DeviceFile::replace(reportPath(), getResults().toUtf8(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
    case DeviceFile::Replaced:
        break;
    case DeviceFile::NotCreated:
        qWarning() << "Failed to open logfile for writing";
        return operatorText("Failed to open logfile for writing");
    case DeviceFile::NotWritten:
        qWarning() << "Failed to write logfile";
        return operatorText("Failed to write logfile");
    }
    return QString();
}

// The report's place on the FTP server, or the operator's text for settings that cannot name one.
QString TestReport::reportDestination(QUrl &url)
{
    qDebug() << "Creating upload";
    for (const char *key : UploadSettings) {
        if (FtpUpload::breaksCommandLine(setting(key))) {
            // Named, not quoted: the value may be the password.
            qWarning() << "Upload url is invalid:" << key << "holds a line break or NUL";
            return operatorText("Invalid FTP settings") + QLatin1Char('\n') +
                   operatorText("%1 holds a line break or NUL").arg(QLatin1String(key));
        }
    }
    url = uploadDestination(Settings::resultsFilename());
    if (!url.isValid()) {
        // The error names the pieces; the password is not among them.
        qWarning() << "Upload url is invalid:" << url.errorString();
        return operatorText("Invalid FTP settings");
    }
    qDebug() << "Uploading to URL" << url;
    return QString();
}

QString TestReport::writeLog()
{
    const QString notReplaced = replaceReportFile();
    if (!notReplaced.isEmpty())
        return notReplaced;

    if (!m_wifi.isWifiConnected()) {
        const QString connection = m_wifi.connectWifi();
        emit wifiStrengthChanged();
        if (connection != QLatin1String("OK")) {
            emit wifiStrengthChanged();
            m_wifi.recordVerdict(false);
            return operatorText("Failed to connect wifi");
        }
    }

    QFile report(DeviceRoot::path(reportPath()));
    if (!report.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open logfile for reading";
        return operatorText("Failed to re-open logfile");
    }

    if (!waitForWifi()) {
        qWarning() << "FAILED: Unable to establish connection";
        emit wifiStrengthChanged();
        m_wifi.recordVerdict(false);
        return operatorText("FAILED: Unable to establish connection");
    }

    QUrl url;
    const QString invalid = reportDestination(url);
    if (!invalid.isEmpty())
        return invalid;

    const QString error = upload(report, url);
    // Only beside a report that is there; its failure is told on its own.
    const QString recordError = error.isEmpty() ? uploadRecord() : QString();
    const int level = m_wifi.getWifiStrength();
    qDebug() << "Disconnecting again";
    m_wifi.disconnectWifi();

    if (!error.isEmpty()) {
        qWarning() << "Failed to upload:" << error;
        m_wifi.recordVerdict(false, {Wifi::signalMeasurement(level)});
        return operatorText("Failed to upload:") + QLatin1Char('\n') + error;
    }
    m_wifi.recordVerdict(true, {Wifi::signalMeasurement(level)});
    QString text = operatorText("Upload OK") + QLatin1Char('\n') + QStringLiteral("WiFi Strength:") + QLatin1Char(' ') +
                   QString::number(level) + QStringLiteral("dB");
    if (!recordError.isEmpty())
        text += QLatin1Char('\n') + operatorText("Failed to upload the test record:") + QLatin1Char('\n') + recordError;
    return text;
}

bool TestReport::waitForWifi()
{
    qDebug() << "Waiting for wifi to connect...";
    emit wifiStrengthChanged();
    // The screen keeps updating; the operator cannot start anything else meanwhile.
    return m_wifi.waitForLink([this] {
        emit wifiStrengthChanged();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
}

QString TestReport::upload(QIODevice &file, const QUrl &url)
{
    const QByteArray content = file.readAll();
    qDebug() << "Starting upload to" << url.toDisplayString();
    return FtpUpload::send(url, setting(Settings::FtpPassword), content);
}

QString TestReport::uploadRecord()
{
    const QUrl url = uploadDestination(recordFileName());
    qDebug() << "Starting upload to" << url.toDisplayString();
    const QString error = FtpUpload::send(url, setting("FtpPassword"), TestRecord::document());
    if (!error.isEmpty())
        qWarning() << "Failed to upload the test record:" << error;
    return error;
}
