// The answer the request handler builds; the listener sends it. Nothing written means no answer (404).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

class HttpResponse
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    HttpResponse() = default;
    ~HttpResponse();
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    void setHeader(const QByteArray &name, const QByteArray &value) { m_headers.append({name, value}); }
    // The whole body is sent at once, so a last part only marks the answer complete.
    void write(const QByteArray &data, bool lastPart = false)
    {
        m_body += data;
        m_written = true;
        m_complete = m_complete || lastPart;
    }
    // The body is the regular file as long as it is now, read by the listener while it sends: a big file is
    // never copied into memory, however many clients ask and however slowly they read. False (nothing
    // written) when it cannot be opened.
    bool writeFile(const QString &path);

    const QList<Header> &headers() const { return m_headers; }
    const QByteArray &body() const { return m_body; }
    bool isWritten() const { return m_written; }
    // The HTTP status the client gets: a path without a route gets an empty "not found".
    unsigned status() const { return m_written ? 200 : 404; }
    bool isComplete() const { return m_complete; }

    // The open file of writeFile, -1 if none; whoever takes it closes it.
    int takeFile();
    quint64 fileSize() const { return m_fileSize; }

private:
    QList<Header> m_headers;
    QByteArray m_body;
    bool m_written = false;
    bool m_complete = false;
    int m_file = -1;
    quint64 m_fileSize = 0;
};
