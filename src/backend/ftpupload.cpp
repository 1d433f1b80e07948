#include "backend/ftpupload.h"

#include "backend/operatortext.h"

#include <QEventLoop>
#include <QThread>

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// What the transfer thread hands back; the caller reads it only once the thread has ended.
struct Transfer
{
    QByteArray content;
    qint64 offset = 0;
    // The server's last reply line, as many bytes as could ever be quoted.
    QByteArray lastReply;
    qint64 serverBytes = 0;
    bool tooMuchServerText = false;

    CURLcode code = CURLE_OK;
    long replyCode = 0;
    curl_off_t sent = 0;
    long osErrno = 0;
};

size_t readContent(char *buffer, size_t size, size_t count, void *data)
{
    auto *transfer = static_cast<Transfer *>(data);
    const qint64 n = qMin<qint64>(qint64(size * count), transfer->content.size() - transfer->offset);
    std::memcpy(buffer, transfer->content.constData() + transfer->offset, size_t(n));
    transfer->offset += n;
    return size_t(n);
}

// libcurl hands every server reply line here. Only the last is kept, and only its first bytes.
size_t serverLine(char *line, size_t size, size_t count, void *data)
{
    auto *transfer = static_cast<Transfer *>(data);
    const size_t n = size * count;
    transfer->serverBytes += qint64(n);
    if (transfer->serverBytes > FtpUpload::ServerTextLimit) {
        transfer->tooMuchServerText = true;
        return 0; // ends the transfer
    }
    transfer->lastReply = QByteArray(line, int(qMin<size_t>(n, 4 * FtpUpload::QuotedTextLimit)));
    return n;
}

// The reply's text without its code, on one line, cut to a length a page and the log can hold.
QString quotedReply(const QByteArray &line)
{
    QByteArray text = line;
    if (text.size() >= 4 && std::isdigit(static_cast<unsigned char>(text.at(0))) && (text.at(3) == ' ' || text.at(3) == '-'))
        text.remove(0, 4);
    QString quoted = QString::fromUtf8(text).trimmed();
    for (QChar &c : quoted) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return quoted.left(FtpUpload::QuotedTextLimit);
}

// The URL libcurl is given: every byte of the path escaped, so that nothing in a setting is read as URL syntax;
// the path is from the server's root ("%2F"), as the settings give it.
QByteArray curlUrl(const QUrl &target)
{
    const int port = target.port(21);
    return "ftp://" + target.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(port) + '/' +
           QUrl::toPercentEncoding(target.path(QUrl::FullyDecoded));
}

void run(Transfer &transfer, const QByteArray &url, const QByteArray &user, const QByteArray &password)
{
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        transfer.code = CURLE_FAILED_INIT;
        return;
    }
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    // The factory network has no proxy; one named in the environment must not see the report.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer.content.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readContent);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &serverLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // The data connection goes to the server logged in to, whatever address its PASV reply names.
    curl_easy_setopt(handle, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // One CWD to the folder, then STOR of the file name alone.
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(FtpUpload::StallMs));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(FtpUpload::StallMs / 1000));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(FtpUpload::StallMs / 1000));

    transfer.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.replyCode);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &transfer.sent);
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &transfer.osErrno);
}

// The operator's reason. Built from the host, the URL without password, the server's last reply and libcurl's
// fixed texts: nothing to mask afterwards. The reply to PASS is never quoted (a server may repeat it).
QString reason(const Transfer &transfer, const QUrl &target)
{
    const QString host = target.host();
    const QString uploading = QStringLiteral("Error while uploading %1: ").arg(target.toDisplayString());
    if (transfer.tooMuchServerText)
        return uploading + operatorText("The server sent more than %1 bytes of replies").arg(FtpUpload::ServerTextLimit);
    switch (transfer.code) {
    case CURLE_OK:
        break;
    case CURLE_OPERATION_TIMEDOUT:
        return operatorText("No progress for %1 s").arg(FtpUpload::StallMs / 1000);
    case CURLE_COULDNT_RESOLVE_HOST:
        return operatorText("Connecting to host failed:\nHost %1 not found").arg(host);
    case CURLE_COULDNT_CONNECT:
        if (transfer.osErrno == ECONNREFUSED)
            return operatorText("Connecting to host failed:\nConnection refused to host %1").arg(host);
        return operatorText("Connecting to host failed:\n%1 (host %2)")
            .arg(QString::fromLocal8Bit(std::strerror(int(transfer.osErrno))), host);
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_PASS_REPLY:
        return operatorText("Logging in to %1 failed: authentication required").arg(host);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return uploading + operatorText("Connection closed");
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_PARTIAL_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_QUOTE_ERROR: {
        const QString reply = quotedReply(transfer.lastReply);
        return uploading + operatorText("Uploading file failed:\n%1")
                               .arg(reply.isEmpty() ? QString::fromUtf8(curl_easy_strerror(transfer.code)) : reply);
    }
    default:
        return uploading + QString::fromUtf8(curl_easy_strerror(transfer.code));
    }
    // libcurl said done; the file counts as stored only with the server's word and every byte sent.
    if (transfer.replyCode != 226 && transfer.replyCode != 250)
        return uploading + operatorText("Uploading file failed:\n%1").arg(quotedReply(transfer.lastReply));
    if (transfer.sent != transfer.content.size())
        return uploading + operatorText("%1 of %2 bytes sent").arg(transfer.sent).arg(transfer.content.size());
    return QString();
}

} // namespace

bool FtpUpload::breaksCommandLine(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

QString FtpUpload::send(const QUrl &target, const QString &password, const QByteArray &content)
{
    if (breaksCommandLine(target.host()) || breaksCommandLine(target.path(QUrl::FullyDecoded)) ||
        breaksCommandLine(target.userName(QUrl::FullyDecoded)) || breaksCommandLine(password))
        return operatorText("Invalid FTP settings");
    // Once, before any thread uses libcurl.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);

    Transfer transfer;
    transfer.content = content;
    const QByteArray url = curlUrl(target);
    const QByteArray user = target.userName(QUrl::FullyDecoded).toUtf8();
    const QByteArray secret = password.toUtf8();
    std::unique_ptr<QThread> thread(QThread::create([&] { run(transfer, url, user, secret); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    return reason(transfer, target);
}
