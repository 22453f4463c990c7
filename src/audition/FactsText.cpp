/*
 * Turns a file's facts and loudness figures into the strip's one line, with its parts joined by a
 * middle dot. FactsText adds a part only for what is known. It uses RateText, LengthText and
 * PeakText for the figures. Texts taken from the file go through OneLine first so that their tags
 * cannot break the line.
 */
#include "audition/FactsText.h"

#include "analysis/FileFacts.h"
#include "analysis/LoudnessMeter.h"
#include "common/Conversions.h"
#include "platform/files/NativePath.h"

#include <QStringList>
#include <cmath>
#include <limits>

namespace sonivane {

namespace {

const QString kSeparator = QStringLiteral(" \u00b7 ");

// A text from the file as one line: bytes that are not UTF-8 show as U+FFFD, control
// characters (line breaks, tabs, NULs) as blanks, runs of blanks as one.
QString OneLine(const std::string& bytes) {
    QString text = displayName(fromNative(QByteArray::fromStdString(bytes)));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return text.simplified();
}

QString ChannelsText(int channels) {
    if (channels == 1)
        return QStringLiteral("mono");
    if (channels == 2)
        return QStringLiteral("stereo");
    return QStringLiteral("%1 channels").arg(channels);
}

QString OneDecimal(double v) {
    return QString::number(v, 'f', 1);
}

} // namespace

QString RateText(int rate) {
    // Whole kilohertz: 48000 gives "48 kHz".
    if (rate % 1000 == 0)
        return QStringLiteral("%1 kHz").arg(rate / 1000);
    // Up to three decimals, without trailing zeros: 44.1, 22.05, 11.025.
    QString khz = QString::number(rate / 1000.0, 'f', 3);
    // The rate is not a multiple of 1000 here, so a nonzero digit stops the chopping before the
    // point: 44100 gives "44.100", then "44.1".
    while (khz.endsWith(u'0'))
        khz.chop(1);
    return khz + QStringLiteral(" kHz");
}

QString LengthText(std::int64_t frames, int rate) {
    if (rate <= 0 || frames < 0)
        return {};
    // Rounded to the nearest millisecond: 48000 frames at 44100 Hz are 1088.4 ms, so 1088, shown
    // as "0:01.088".
    const std::int64_t ms = std::int64_t(std::llround(double(frames) * 1000.0 / rate));
    if (ms < 10000)
        return QStringLiteral("0:%1.%2")
            .arg(ms / 1000, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    // The seconds as the position display shows them: floored.
    const std::int64_t clamped =
        std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max());
    return TimeText(std::int32_t(clamped));
}

QString PeakText(double linear) {
    // Also catches zero and NaN. Otherwise 0.5 gives 20·log10(0.5), about "-6.0 dBFS".
    if (!(linear > 0))
        return QStringLiteral("-inf dBFS");
    return OneDecimal(20.0 * std::log10(linear)) + QStringLiteral(" dBFS");
}

QString FactsText(const FileFacts& facts, const LoudnessFigures* loudness) {
    QStringList parts;
    if (!facts.format.empty())
        parts << OneLine(facts.format);
    if (facts.rate > 0)
        parts << RateText(facts.rate);
    // A known bit depth is shown in place of the bit rate; the bit rate appears only when there is
    // no depth.
    if (facts.bitDepth > 0)
        parts << (facts.floatSamples ? QStringLiteral("%1-bit float") : QStringLiteral("%1-bit"))
                     .arg(facts.bitDepth);
    else if (facts.bitRateKbps > 0)
        parts << QStringLiteral("%1 kbps%2")
                     .arg(facts.bitRateKbps)
                     .arg(facts.variableBitRate ? QStringLiteral(" VBR") : QString());
    if (facts.channels > 0)
        parts << ChannelsText(facts.channels);
    if (facts.rate > 0)
        parts << LengthText(facts.frames, facts.rate);
    if (loudness) {
        parts << QStringLiteral("peak ") + PeakText(loudness->samplePeak);
        // An unmeasured figure becomes NaN and adds no part. A measured infinity (silence) shows
        // as "-inf LUFS".
        const double lufs = loudness->measured ? loudness->integratedLufs : NAN;
        if (std::isfinite(lufs))
            parts << OneDecimal(lufs) + QStringLiteral(" LUFS");
        else if (std::isinf(lufs))
            parts << QStringLiteral("-inf LUFS");
    }
    if (const QString d = OneLine(facts.description); !d.isEmpty())
        parts << d;
    if (const QString s = OneLine(facts.scene); !s.isEmpty())
        parts << QStringLiteral("scene ") + s;
    if (const QString t = OneLine(facts.take); !t.isEmpty())
        parts << QStringLiteral("take ") + t;
    if (const QString n = OneLine(facts.note); !n.isEmpty())
        parts << n;
    const QString title = OneLine(facts.title);
    const QString artist = OneLine(facts.artist);
    // Title and artist share one part: both give "title – artist", and either one alone stands as
    // it is, since the other is empty.
    if (!title.isEmpty() && !artist.isEmpty())
        parts << title + QStringLiteral(" \u2013 ") + artist;
    else if (!title.isEmpty() || !artist.isEmpty())
        parts << title + artist;
    return parts.join(kSeparator);
}

} // namespace sonivane
