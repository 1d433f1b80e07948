// One EPDC update request as the emulated driver records it in .emulator/updates.log.
#ifndef UPDATERECORD_H
#define UPDATERECORD_H

#include <QByteArray>
#include <QMetaType>
#include <QRect>
#include <QString>

#include <optional>

struct UpdateRecord
{
    QRect region; // in the framebuffer's orientation at the time of the request
    quint32 waveform = 0;
    quint32 mode = 0;
    quint32 marker = 0;

    // An update line ("top=... left=... width=... height=... waveform=... mode=... marker=..."); nothing for
    // the log's other requests (wait, update scheme, ...) and for damaged lines.
    static std::optional<UpdateRecord> parse(const QByteArray &line);

    // "Mono", "Grayscale", ...; a number the application does not name shows as "waveform N".
    QString waveformName() const;
    // "partial" or "full".
    QString modeName() const;
    // "Mono partial 702x150+100+1622 #5": what a person reads in the status line.
    QString summary() const;
};

Q_DECLARE_METATYPE(UpdateRecord)

#endif
