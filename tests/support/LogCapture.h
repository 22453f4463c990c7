#pragma once

// Captures what the program logs through Qt's logging categories while it lives, from
// any thread; what a category has switched off never arrives here, as on stderr.
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <mutex>

namespace sonivane::test {

struct LogLine {
    QtMsgType type;
    QString category;
    QString text;
};

class LogCapture {
public:
    // `rules` as in QT_LOGGING_RULES, e.g. "sonivane.*.debug=true"; empty: the defaults.
    explicit LogCapture(const QString& rules = {}) {
        QLoggingCategory::setFilterRules(rules);
        Current() = this;
        previous_ = qInstallMessageHandler(Handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        Current() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogLine> Lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines of that type in categories that start with `category`.
    QList<LogLine> Lines(QtMsgType type, const QString& category) const {
        QList<LogLine> out;
        for (const LogLine& line : Lines())
            if (line.type == type && line.category.startsWith(category))
                out.append(line);
        return out;
    }

private:
    static LogCapture*& Current() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        LogCapture* self = Current();
        if (!self)
            return;
        const std::lock_guard lock(self->mutex_);
        self->lines_.append({type, QString::fromUtf8(context.category), text});
    }

    mutable std::mutex mutex_;
    QList<LogLine> lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace sonivane::test
