#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace sonivane {

// The media layer's log hook. This layer uses no Qt, so it writes through this small
// interface; main() installs a sink that carries the lines into the sonivane.media
// logging category (platform/log/QtMediaLog). Without a sink nothing is written, which
// is what the media tests and the fuzz targets get.
//
// Usage inside platform/media:
//     MediaLogWarning("cannot open the sound device: " + std::string(snd_strerror(err)));
//     if (MediaLogWants(MediaLogLevel::Debug)) MediaLogDebug("period " + ...);
enum class MediaLogLevel { Debug, Warning };

class MediaLog {
public:
    virtual ~MediaLog() = default;
    // Cheap check, so that a debug line is only built when it will be shown.
    virtual bool Enabled(MediaLogLevel level) const = 0;
    // One line, without a trailing line break. Called from any thread.
    virtual void Write(MediaLogLevel level, std::string_view message) = 0;
};

namespace detail {
// The one process-wide sink. Set once by main() before the first channel opens and
// cleared after the last one closed; read from the playback threads, hence atomic.
inline std::atomic<MediaLog*>& MediaLogSink() {
    static std::atomic<MediaLog*> sink{nullptr};
    return sink;
}
} // namespace detail

// Installs the sink for as long as this object lives (main() holds one).
class InstallMediaLog {
public:
    explicit InstallMediaLog(MediaLog& sink) { detail::MediaLogSink().store(&sink); }
    ~InstallMediaLog() { detail::MediaLogSink().store(nullptr); }
    InstallMediaLog(const InstallMediaLog&) = delete;
    InstallMediaLog& operator=(const InstallMediaLog&) = delete;
};

inline bool MediaLogWants(MediaLogLevel level) {
    MediaLog* sink = detail::MediaLogSink().load();
    return sink && sink->Enabled(level);
}

inline void MediaLogWrite(MediaLogLevel level, std::string_view message) {
    if (MediaLog* sink = detail::MediaLogSink().load(); sink && sink->Enabled(level))
        sink->Write(level, message);
}

inline void MediaLogWarning(std::string_view message) {
    MediaLogWrite(MediaLogLevel::Warning, message);
}

inline void MediaLogDebug(std::string_view message) {
    MediaLogWrite(MediaLogLevel::Debug, message);
}

} // namespace sonivane
