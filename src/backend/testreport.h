// The test report: the device's identity and every recorded verdict as plain text, the report file in "/tmp",
// and its upload to the factory's FTP server over the factory Wi-Fi, which is also the Wi-Fi test's verdict. The
// test record goes up beside the report.
#ifndef TESTREPORT_H
#define TESTREPORT_H

#include <QObject>
#include <QString>
#include <QUrl>

class QIODevice;

class DeviceParameters;
class TestResults;
class Wifi;

class TestReport : public QObject
{
    Q_OBJECT

public:
    TestReport(TestResults &results, Wifi &wifi, DeviceParameters &parameters, QObject *parent = nullptr);

    // The report, one CR LF line per value. With the Wi-Fi test passed, its result text becomes the signal
    // figures first, and is stored.
    QString getResults();
    // Replaces the report file, waits for the Wi-Fi link, uploads the file and records the Wi-Fi test's verdict
    // by the outcome.
    // Gives the operator's text: the signal level, or what failed.
    QString writeLog();

    // "/tmp/" and the report's file name, a device path.
    static QString reportPath();

signals:
    void wifiStrengthChanged();

private:
    // Empty once the report file is replaced, else the operator's text.
    QString replaceReportFile();
    // Waits for the link as the Wi-Fi test does, keeping the screen updated; true when it is up.
    bool waitForWifi();
    // Empty with url set to the report's destination, else the operator's text for the FTP settings.
    QString reportDestination(QUrl &url);
    // Empty when the server confirmed it stored the whole file, else the reason (without the password).
    QString upload(QIODevice &file, const QUrl &url);
    // The test record as "result-SN<serial>.json" beside the report; empty when it is there, else the reason.
    QString uploadRecord();

    TestResults &m_results;
    Wifi &m_wifi;
    DeviceParameters &m_parameters;
};

#endif
