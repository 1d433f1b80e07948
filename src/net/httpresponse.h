// The answer the request handler builds; the listener sends it. Nothing written means no answer (404).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

class HttpResponse
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    void setHeader(const QByteArray &name, const QByteArray &value) { m_headers.append({name, value}); }
    // The whole body is sent at once, so a last part only marks the answer complete.
    void write(const QByteArray &data, bool lastPart = false)
    {
        m_body += data;
        m_written = true;
        m_complete = m_complete || lastPart;
    }

    const QList<Header> &headers() const { return m_headers; }
    const QByteArray &body() const { return m_body; }
    bool isWritten() const { return m_written; }
    bool isComplete() const { return m_complete; }

private:
    QList<Header> m_headers;
    QByteArray m_body;
    bool m_written = false;
    bool m_complete = false;
};
