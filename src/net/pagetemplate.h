// A page with {name} placeholders. Values are put in as they are given, in one pass: a value that itself
// holds "{name}" stays as it is.
#pragma once

#include <QHash>
#include <QString>

class PageTemplate
{
public:
    explicit PageTemplate(const QString &text) : m_text(text) {}

    // The template from a resource or file; empty (with a warning) when it cannot be read.
    static PageTemplate load(const QString &fileName);

    void setVariable(const QString &name, const QString &value) { m_values.insert(name, value); }
    // Every placeholder replaced by its value; one without a value stays and is warned about.
    QString text() const;

    // For text placed into HTML: markup characters and quotes as entities, and every character beyond
    // ISO-8859-1 as a numeric reference, so the page survives a conversion to ISO-8859-1 unchanged.
    static QString htmlEscaped(const QString &text);

private:
    QString m_text;
    QHash<QString, QString> m_values;
};
