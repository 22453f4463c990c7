#include "analysis/Analysis.h"

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"
#include "platform/media/LaterPartReader.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace sonivane {
namespace {

// Frames per read: large enough that the decoders' per-call costs vanish, small enough
// to stay in the processor's cache and to notice a cancel soon.
constexpr std::size_t kReadFrames = 16384;

AnalysisFailure OpenFailure(const std::string& path, std::uint32_t error) {
    AnalysisError kind = AnalysisError::Damaged;
    std::string cause = "damaged file";
    switch (error) {
    case MCIERR_FILE_NOT_FOUND:
        kind = AnalysisError::NotFound;
        cause = "no such file";
        break;
    case MCIERR_FILE_READ:
        kind = AnalysisError::Unreadable;
        cause = "cannot be read";
        break;
    case MCIERR_UNSUPPORTED_FILE:
        kind = AnalysisError::Unsupported;
        cause = "not a sound file we read";
        break;
    default:
        break;
    }
    return {kind, "cannot analyse " + LogQuoted(path) + ": " + cause};
}

AnalysisFailure Cancelled(const std::string& path) {
    return {AnalysisError::Cancelled, "analysis of " + LogQuoted(path) + " cancelled"};
}

// Files shorter than this are read in one piece: a second thread would not pay.
constexpr std::int64_t kSplitSeconds = 10;

// The file as one analysis reads it: opened once, and named (/proc/self/fd/N) so that every
// reader of the analysis opens that same file, whatever the path names meanwhile; its
// identity is that descriptor's. Without /proc the readers open the path.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
        if (!fd_)
            return;
        std::string name = "/proc/self/fd/" + std::to_string(fd_.get());
        struct stat viaName {
        }, viaFd{};
        if (::stat(name.c_str(), &viaName) == 0 && ::fstat(fd_.get(), &viaFd) == 0 &&
            viaName.st_dev == viaFd.st_dev && viaName.st_ino == viaFd.st_ino)
            name_ = std::move(name);
    }
    // What the readers open.
    const std::string& name() const { return name_.empty() ? path_ : name_; }
    // The file's identity now, named by the path; nullopt when it is no regular file.
    std::optional<FileKey> Identity() const {
        std::optional<FileKey> key = StatFileKey(name());
        if (key)
            key->path = path_;
        return key;
    }
    // A failure's message names the path, not the descriptor.
    AnalysisFailure Named(AnalysisFailure failure) const {
        if (name_.empty())
            return failure;
        const std::string from = LogQuoted(name_), to = LogQuoted(path_);
        for (std::size_t at = failure.message.find(from); at != std::string::npos;
             at = failure.message.find(from, at + to.size()))
            failure.message.replace(at, from.size(), to);
        return failure;
    }

private:
    std::string path_;
    UniqueFd fd_;
    std::string name_;
};

AnalysisFailure ChangedWhileRead(const std::string& path) {
    return {AnalysisError::Changed,
            "analysis of " + LogQuoted(path) + " dropped: written meanwhile"};
}

// A decoder that the cancel reaches while this lives.
class Attachment {
public:
    Attachment(AnalysisCancel& cancel, Decoder& decoder) : cancel_(cancel), decoder_(decoder) {
        cancel_.Attach(&decoder_);
    }
    ~Attachment() { cancel_.Detach(&decoder_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    AnalysisCancel& cancel_;
    Decoder& decoder_;
};

// The later half of a long file, read on a thread of its own into an overview of its
// own while the caller reads the first half: with two processors the overview of a long
// file comes in about half the time. The thread has the caller's priority (Linux copies
// the nice value and the I/O priority to a new thread).
class LaterHalf {
public:
    LaterHalf(const std::string& path, const std::string& openName, AnalysisCancel& cancel)
        : path_(path), openName_(openName), cancel_(cancel) {}
    ~LaterHalf() { Stop(); }
    LaterHalf(const LaterHalf&) = delete;
    LaterHalf& operator=(const LaterHalf&) = delete;

    bool wanted = false; // set before the first read: only the overview is built
    bool used = false;   // the caller read the first half, this thread the rest

    // Starts reading at `from`; false when no thread could be started.
    bool Start(std::int64_t from, AudioFormat format) {
        try {
            thread_ = std::thread([this, from, format] { Run(from, format); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    // Waits for the thread; true when it read from its start to the end of the file.
    bool Finish() {
        if (thread_.joinable())
            thread_.join();
        return whole_;
    }
    void Stop() {
        stop_ = true;
        Finish();
    }
    const Overview& overview() const { return overview_; }

private:
    void Run(std::int64_t from, AudioFormat format) {
        LaterPartReader reader;
        std::optional<Attachment> attachment; // ends before the reader's decoder
        if (!reader.Open(
                openName_, DeviceType::Plain, path_, format, from,
                [this] { return cancel_.Cancelled() || stop_; },
                [&](Decoder& decoder) { attachment.emplace(cancel_, decoder); }))
            return;
        std::vector<float> buffer(kReadFrames * std::size_t(std::max(format.channels, 1)));
        overview_ = Overview(format.rate, format.channels);
        for (;;) {
            cancel_.WaitWhileHeld();
            if (cancel_.Cancelled() || stop_)
                return;
            const std::size_t n = reader.ReadPlayable(buffer.data(), kReadFrames);
            if (n == 0)
                break;
            overview_.Add(buffer.data(), n);
        }
        overview_.Finish();
        whole_ = !cancel_.Cancelled();
    }

    const std::string& path_;
    const std::string& openName_;
    AnalysisCancel& cancel_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool whole_ = false; // the thread's, until Finish has joined it
    Overview overview_;  // likewise
};

// Opens path and hands each read's playable frames to take; false when cancelled. With
// `later` wanted, a long file's later half goes to `later` instead (see LaterHalf).
template <typename Take>
AnalysisResult<AudioFormat> DecodeAll(const std::string& path, const OpenedFile& file,
                                      AnalysisCancel& cancel,
                                      const std::function<bool(const Decoder&)>& beforeFirstRead,
                                      Take take, LaterHalf* later = nullptr) {
    // One pass from start to end finds the length: no scan beside it.
    OpenedDecoder opened = OpenDecoder(file.name(), DeviceType::Plain, LengthScan::None);
    if (!opened.decoder)
        return OpenFailure(path, opened.error);
    Decoder& decoder = *opened.decoder;
    decoder.SetLogName(path);
    const Attachment attachment(cancel, decoder);
    const AudioFormat format = decoder.Format();
    if (beforeFirstRead && !beforeFirstRead(decoder))
        return format;
    // Where the later half starts: a whole number of overview blocks.
    std::int64_t limit = -1;
    const std::int64_t length = decoder.LengthFrames();
    if (later && later->wanted && format.rate > 0 &&
        length >= kSplitSeconds * std::int64_t(format.rate)) {
        const std::int64_t mid = length / 2 / Overview::kBlockFrames * Overview::kBlockFrames;
        if (later->Start(mid, format))
            limit = mid;
    }
    std::vector<float> buffer(kReadFrames * std::size_t(std::max(format.channels, 1)));
    std::int64_t done = 0;
    bool whole = true; // every frame read so far was taken (none cut at a NaN)
    for (;;) {
        cancel.WaitWhileHeld();
        if (cancel.Cancelled())
            return Cancelled(path);
        std::size_t want = kReadFrames;
        if (limit >= 0) {
            if (done == limit) {
                if (whole && later->Finish()) {
                    later->used = true;
                    break;
                }
                later->Stop(); // not whole: read on here, as without it
                limit = -1;
                continue;
            }
            want = std::size_t(std::min<std::int64_t>(std::int64_t(want), limit - done));
        }
        const std::size_t got = decoder.ReadFloat(buffer.data(), want);
        const std::size_t n =
            Decoder::PlayableFrames(buffer.data(), got, std::size_t(format.channels));
        if (n == 0)
            break;
        whole = whole && n == got;
        take(buffer.data(), n);
        done += std::int64_t(got);
    }
    if (later && !later->used)
        later->Stop();
    if (cancel.Cancelled())
        return Cancelled(path);
    return format;
}

} // namespace

AnalysisResult<Analysis> AnalyseFile(const std::string& path, AnalysisCancel& cancel,
                                     AnalysisPass pass, FileKey* read) {
    if (cancel.Cancelled())
        return Cancelled(path);
    const OpenedFile file(path);
    const std::optional<FileKey> before = file.Identity();
    // Written meanwhile: what the reads gave, even a failure, belongs to no state of it.
    const auto changed = [&] { return !before || file.Identity() != before; };
    AnalysisResult<FileFacts> facts = ReadFileFacts(file.name());
    if (!facts)
        facts = file.Named(facts.failure());
    Analysis a;
    std::optional<LoudnessMeter> meter;
    LaterHalf later(path, file.name(), cancel);
    const auto start = [&](const Decoder& decoder) {
        const AudioFormat format = decoder.Format();
        a.overview = Overview(format.rate, format.channels);
        const bool loudness =
            pass == AnalysisPass::Whole ||
            decoder.LengthFrames() <= std::int64_t(kLoudnessInlineSeconds) * format.rate;
        if (loudness)
            meter.emplace(format.rate, format.channels);
        later.wanted = !loudness;
        return true;
    };
    AnalysisResult<AudioFormat> format = DecodeAll(
        path, file, cancel, start,
        [&](const float* frames, std::size_t n) {
            a.overview.Add(frames, n);
            if (meter)
                meter->Feed(frames, n);
        },
        &later);
    if (!format) {
        if (format.kind() == AnalysisError::Cancelled)
            return format.failure();
        if (before && changed())
            return ChangedWhileRead(path);
        if (!facts)
            return facts.failure();
        return format.failure();
    }
    if (facts)
        a.facts = std::move(facts.value());
    // What the decoder hands out is what plays: its rate and channels (a file of many
    // channels is mixed down).
    a.facts.rate = format->rate;
    if (a.facts.channels == 0)
        a.facts.channels = format->channels;
    if (a.facts.format.empty())
        a.facts.format = "audio";
    if (later.used && !a.overview.Append(later.overview()))
        return changed()
                   ? ChangedWhileRead(path)
                   : AnalysisFailure{AnalysisError::Damaged, "cannot analyse " + LogQuoted(path)};
    if (changed())
        return ChangedWhileRead(path);
    a.overview.Finish();
    a.facts.frames = a.overview.Frames();
    if (meter) {
        a.loudness = meter->Figures();
    } else {
        a.loudness.samplePeak = a.overview.Peak();
        a.loudness.seconds = format->rate > 0 ? double(a.overview.Frames()) / format->rate : 0;
    }
    if (read)
        *read = *before;
    return a;
}

AnalysisResult<LoudnessFigures> MeasureLoudness(const std::string& path, AnalysisCancel& cancel,
                                                const FileKey* expected) {
    const OpenedFile file(path);
    const std::optional<FileKey> before = file.Identity();
    if (expected && before && *before != *expected)
        return ChangedWhileRead(path);
    std::optional<LoudnessMeter> meter;
    const auto start = [&](const Decoder& decoder) {
        meter.emplace(decoder.Format().rate, decoder.Format().channels);
        return true;
    };
    AnalysisResult<AudioFormat> format =
        DecodeAll(path, file, cancel, start,
                  [&](const float* frames, std::size_t n) { meter->Feed(frames, n); });
    if (!format && format.kind() == AnalysisError::Cancelled)
        return format.failure();
    if (before && file.Identity() != before)
        return ChangedWhileRead(path);
    if (!format)
        return format.failure();
    if (!before)
        return ChangedWhileRead(path);
    return meter->Figures();
}

AnalysisResult<Analysis> AnalyseFile(const std::string& path, const std::atomic<bool>& cancel) {
    AnalysisCancel token(&cancel);
    return AnalyseFile(path, token, AnalysisPass::Whole);
}

} // namespace sonivane
