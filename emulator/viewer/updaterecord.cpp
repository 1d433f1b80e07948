#include "updaterecord.h"

#include <QList>

namespace {

// The application's waveform numbers; the SDK tools look theirs up by name and may send others.
const char *const WaveformNames[] = {"Initialize", "Mono", "HighQualityGrayscale", "Grayscale"};
constexpr quint32 WaveformAuto = 257;

} // namespace

std::optional<UpdateRecord> UpdateRecord::parse(const QByteArray &line)
{
    if (!line.startsWith("top="))
        return std::nullopt;
    const char *const keys[] = {"top", "left", "width", "height", "waveform", "mode", "marker"};
    quint32 values[7];
    const QList<QByteArray> words = line.trimmed().split(' ');
    // The log keeps the record's field order, so the fields needed here are the first seven words.
    if (words.size() < 7)
        return std::nullopt;
    for (int i = 0; i < 7; ++i) {
        const QByteArray prefix = QByteArray(keys[i]) + '=';
        bool ok = false;
        if (words[i].startsWith(prefix))
            values[i] = words[i].mid(prefix.size()).toUInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    UpdateRecord record;
    // Clamped so that a width past the screen (a request the driver refuses) cannot overflow a QRect.
    record.region = QRect(int(qMin(values[1], 65535u)), int(qMin(values[0], 65535u)), int(qMin(values[2], 65535u)),
                          int(qMin(values[3], 65535u)));
    record.waveform = values[4];
    record.mode = values[5];
    record.marker = values[6];
    return record;
}

QString UpdateRecord::waveformName() const
{
    if (waveform < sizeof WaveformNames / sizeof *WaveformNames)
        return QLatin1String(WaveformNames[waveform]);
    if (waveform == WaveformAuto)
        return QStringLiteral("Auto");
    return QStringLiteral("waveform %1").arg(waveform);
}

QString UpdateRecord::modeName() const
{
    return mode == 1 ? QStringLiteral("full") : mode == 0 ? QStringLiteral("partial") : QStringLiteral("mode %1").arg(mode);
}

QString UpdateRecord::summary() const
{
    return QStringLiteral("%1 %2 %3x%4+%5+%6 #%7")
        .arg(waveformName(), modeName())
        .arg(region.width())
        .arg(region.height())
        .arg(region.x())
        .arg(region.y())
        .arg(marker);
}
