#pragma once

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sonivane {

// Fractional values become integers by rounding to the nearest, ties to even (the
// default rounding mode), saturating at the type's bounds.
inline std::int32_t CInt(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::nearbyint(v);
    if (r >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

inline std::int16_t CInt16(double v) {
    const std::int32_t r = CInt(v);
    if (r > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (r < std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    return std::int16_t(r);
}

// "m:ss" for a number of milliseconds.
QString TimeText(std::int32_t ms);

// The leading decimal number of a text ("." as the point), 0 when it starts with none.
double LeadingNumber(const QString& text);

} // namespace sonivane
