// Qt's messages, from every thread, kept while the capture lives (and their texts appended to a list of the
// test's own, when given one); the handler before it comes back after. One capture at a time: a new one takes
// over from the one before until it ends.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageCapture
{
public:
    struct Message {
        QtMsgType type;
        QString text;
        QString category;
        qint64 ms; // since the capture began
    };

    // KeepAndForward: the messages also go on to the handler before (a test library's own, say).
    enum Mode { Keep, KeepAndForward };

    explicit MessageCapture(Mode mode = Keep) : MessageCapture(nullptr, mode) {}
    explicit MessageCapture(QStringList *into, Mode mode = Keep) : m_mode(mode), m_into(into)
    {
        m_clock.start();
        QMutexLocker locker(&s_lock);
        m_outer = s_current;
        s_current = this;
        m_previous = qInstallMessageHandler(handle);
    }
    // With the debug output of these categories on ("noteva.renderer", ...) while it lives.
    MessageCapture(const QStringList &debugCategories, Mode mode = Keep) : MessageCapture(mode)
    {
        QStringList rules;
        for (const QString &category : debugCategories)
            rules << category + QStringLiteral(".debug=true");
        QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
        m_filterRules = true;
    }
    ~MessageCapture()
    {
        QMutexLocker locker(&s_lock);
        qInstallMessageHandler(m_previous);
        s_current = m_outer;
        if (m_filterRules)
            QLoggingCategory::setFilterRules(QString());
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QList<Message> all() const
    {
        QMutexLocker locker(&s_lock);
        return m_messages;
    }
    // The texts, in the order they came: all of them, of one type, or of one logging category.
    QStringList texts() const
    {
        QStringList out;
        for (const Message &m : all())
            out << m.text;
        return out;
    }
    QStringList texts(QtMsgType type) const
    {
        QStringList out;
        for (const Message &m : all())
            if (m.type == type)
                out << m.text;
        return out;
    }
    QStringList ofCategory(const QString &category) const
    {
        QStringList out;
        for (const Message &m : all())
            if (m.category == category)
                out << m.text;
        return out;
    }
    // How many texts hold part.
    int count(const QString &part) const { return texts().filter(part).size(); }
    qint64 elapsed() const { return m_clock.elapsed(); }
    void clear()
    {
        QMutexLocker locker(&s_lock);
        m_messages.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler forward = nullptr;
        {
            QMutexLocker locker(&s_lock);
            if (!s_current)
                return;
            s_current->m_messages << Message{type, text, QLatin1String(context.category),
                                             s_current->m_clock.elapsed()};
            if (s_current->m_into)
                *s_current->m_into << text;
            if (s_current->m_mode == KeepAndForward)
                forward = s_current->m_previous;
        }
        if (forward)
            forward(type, context, text);
    }

    static inline QMutex s_lock;
    static inline MessageCapture *s_current = nullptr;
    const Mode m_mode;
    QStringList *const m_into;
    MessageCapture *m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QElapsedTimer m_clock;
    QList<Message> m_messages;
    bool m_filterRules = false;
};
