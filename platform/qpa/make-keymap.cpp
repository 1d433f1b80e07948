// Writes the key map of the device's keys: Qt's default evdev key map plus the device keys it lacks.
//   make-keymap OUT.qmap
#include <QDataStream>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QVector>

// Qt keeps its default tables private to the key handler; this build tool only reads them.
#define private public
#include <QtInputSupport/private/qevdevkeyboardhandler_p.h>
#include <QtInputSupport/private/qevdevkeyboard_defaultmap_p.h>
#undef private
#include <linux/input-event-codes.h>

#include <cstdio>
#include <iterator>

// Keys of the tablet that the default map leaves out: without this the fuel gauge's wake-up key never reaches Qt.
static const QEvdevKeyboardMap::Mapping deviceKeys[] = {
    {KEY_WAKEUP, 0xffff, Qt::Key_WakeUp, 0x00, 0x00, 0x0000},
};

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-keymap OUT.qmap\n");
        return 2;
    }
    QVector<QEvdevKeyboardMap::Mapping> keys;
    for (const auto &m : QEvdevKeyboardHandler::s_keymap_default) {
        for (const auto &extra : deviceKeys)
            if (m.keycode == extra.keycode) {
                std::fprintf(stderr, "make-keymap: key %d is already mapped\n", extra.keycode);
                return 1;
            }
        keys.append(m);
    }
    // The handler looks keys up by scanning for the first entry of a code, so each code's entries stay together.
    for (const auto &extra : deviceKeys)
        keys.append(extra);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "make-keymap: cannot write %s\n", argv[1]);
        return 1;
    }
    QDataStream ds(&out);
    const quint32 version = 1;
    ds << QEvdevKeyboardMap::FileMagic << version << quint32(keys.size())
       << quint32(std::size(QEvdevKeyboardHandler::s_keycompose_default));
    for (const auto &m : keys)
        ds << m;
    for (const auto &c : QEvdevKeyboardHandler::s_keycompose_default)
        ds << c;
    return ds.status() == QDataStream::Ok && out.flush() ? 0 : 1;
}
