// One file to an FTP server through libcurl: the upload of the report (and of any other file sent beside it).
// The transfer runs on a thread of its own while the caller's event loop keeps turning: libcurl waits for the
// server's final reply with a blocking read even in its multi interface, which would freeze the screen.
#ifndef FTPUPLOAD_H
#define FTPUPLOAD_H

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace FtpUpload {

// Connecting, each server reply and the data transfer may each make no progress for this long.
constexpr int StallMs = 30000;
// More server text than this in one upload is not a server worth reading further.
constexpr int ServerTextLimit = 64 * 1024;
// A server's text quoted to the operator and the log is cut to this many characters.
constexpr int QuotedTextLimit = 200;

// CR, LF or NUL would end an FTP command early and start another.
bool breaksCommandLine(const QString &text);

// Stores `content` at `target` (host, port, user and the file's path, no password; nothing in it
// percent-decoded) logging in with `password`. Empty when the server confirmed the transfer and took every
// byte; otherwise the reason, for the operator and the log. The password is in no reason.
QString send(const QUrl &target, const QString &password, const QByteArray &content);

} // namespace FtpUpload

#endif
