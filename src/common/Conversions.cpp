/*
 * Turns milliseconds into "m:ss" text and reads the number a text starts with; the two functions
 * are independent and keep no state.
 */
#include "common/Conversions.h"

namespace sonivane {

QString TimeText(std::int32_t ms) {
    const std::int64_t minutes = std::int64_t(std::floor(double(ms) / 60.0 / 1000.0));
    // Seconds are what remains after whole minutes: 125999 ms gives 2 minutes and 125 - 120 = 5,
    // shown as "2:05".
    const std::int64_t seconds = std::int64_t(std::floor(double(ms) / 1000.0)) - 60 * minutes;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

double LeadingNumber(const QString& text) {
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == u'-' || t[end] == u'+'))
        ++end;
    bool digits = false, point = false;
    while (end < t.size()) {
        const QChar c = t[end];
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
        ++end;
    }
    if (!digits)
        return 0;
    bool ok = false;
    // Only the scanned prefix is converted, so "3.5kHz" gives 3.5.
    const double v = t.left(end).toDouble(&ok);
    return ok ? v : 0;
}

} // namespace sonivane
