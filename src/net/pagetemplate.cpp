/*
 * Loads a page's text and fills its {name} placeholders from the stored values in one pass. Values
 * go in exactly as stored, so text that must not act as markup has to go through htmlEscaped
 * first.
 */
#include "net/pagetemplate.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

PageTemplate PageTemplate::load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read template" << fileName;
        // An unreadable file gives an empty template, and the caller learns of it only from the
        // log.
        return PageTemplate(QString());
    }
    return PageTemplate(QString::fromUtf8(file.readAll()));
}

QString PageTemplate::text() const
{
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString result;
    result.reserve(m_text.size());
    int done = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(m_text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        const auto value = m_values.constFind(name);
        if (value == m_values.constEnd()) {
            qWarning() << "Missing value for template placeholder" << name;
            // Leaving done where it is keeps the unknown placeholder in the output: "a{x}b{y}"
            // with only y = 2 becomes "a{x}b2".
            continue;
        }
        result += m_text.midRef(done, match.capturedStart() - done);
        result += *value;
        done = match.capturedEnd();
    }
    result += m_text.midRef(done);
    return result;
}

QString PageTemplate::htmlEscaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Whole code points, so a character stored as a surrogate pair becomes one reference.
    const QVector<uint> codePoints = text.toUcs4();
    for (const uint c : codePoints) {
        switch (c) {
        case '<': result += QLatin1String("&lt;"); break;
        case '>': result += QLatin1String("&gt;"); break;
        case '&': result += QLatin1String("&amp;"); break;
        case '"': result += QLatin1String("&quot;"); break;
        case '\'': result += QLatin1String("&#39;"); break;
        default:
            // Up to 0xff a character stays as it is; the euro sign becomes "&#8364;".
            if (c > 0xff)
                result += QStringLiteral("&#%1;").arg(c);
            else
                result += QChar(ushort(c));
        }
    }
    return result;
}
