#include "platform/log/QtMediaLog.h"

#include "platform/log/LogCategories.h"

namespace sonivane {

bool QtMediaLog::Enabled(MediaLogLevel level) const {
    return level == MediaLogLevel::Warning ? lcMedia().isWarningEnabled()
                                           : lcMedia().isDebugEnabled();
}

void QtMediaLog::Write(MediaLogLevel level, std::string_view message) {
    // The media layer's texts may hold file names: bytes, shown as UTF-8 where they are.
    const QString text = QString::fromUtf8(message.data(), qsizetype(message.size()));
    if (level == MediaLogLevel::Warning)
        qCWarning(lcMedia).noquote() << text;
    else
        qCDebug(lcMedia).noquote() << text;
}

} // namespace sonivane
