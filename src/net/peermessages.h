// Messages a network peer can cause by asking: the warnings of answering its request, the HTTP library's
// complaints about it. Each kind is written once, then counted (a line at the 10th, 100th, ... time), so no
// peer fills the log however often it asks. The log handler asks here about every message.
#pragma once

#include <QString>
#include <QtGlobal>

class PeerMessages
{
public:
    // While it lives, the calling thread's messages are a peer's doing. A kind names them (a library message's
    // format, whose filled-in text varies); without one, a message's place and text are its kind.
    class Scope
    {
    public:
        explicit Scope(const char *kind = nullptr);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        const char *m_outerKind;
    };

    // False when the message is only counted; at the 10th, 100th, ... time of its kind the count is appended.
    // Messages outside a scope, and critical and fatal ones, always go out unchanged.
    static bool admit(QtMsgType type, const QMessageLogContext &context, QString &message);

    // Kinds kept apart; later new kinds are counted together.
    static constexpr int KindLimit = 256;
};
