/*
 * Opens the mixer of the "default" ALSA device through AlsaMixer, which opens and reopens it on a
 * thread of its own, and maps the window's five lines onto that mixer's line indices with their
 * bounds. When the mixer has no "PCM", the WaveIn line becomes this program's own stream in the
 * sound server through PulseStreamVolume, created once and kept until Release. Callbacks from the
 * mixer's and the stream's threads are queued through the relay_ object onto the owning thread,
 * where they either take the lines of a new opening or post a key press to the target. Start must
 * come before WaitForLines, and Start, like the destructor, first releases everything from a
 * previous start.
 */
#include "volume/clsVolume.h"

#include "platform/log/LogCategories.h"
#include "platform/mixer/AlsaMixer.h"
#include "platform/mixer/PulseStreamVolume.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// A sound server answers in a few milliseconds; one that hangs must not hold up the
// window.
constexpr auto kOpenWait = 250ms;

// The mixer's lines, in the order given to AlsaMixer.
enum MixerLine { kMaster, kMic, kPcm, kCd, kLine, kAux };

// Clamps a long from the mixer into int; for example, 3000000000 becomes 2147483647 and any value
// below INT_MIN becomes INT_MIN.
int ToInt(long value) {
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// What the window's lines are called in the mixer, for messages.
const char* MixerName(VolumeLine line) {
    // Names as the mixer knows them, used only in messages; WaveIn is reported as "PCM" even when
    // it is our own stream.
    switch (line) {
    case VolumeLine::Wave:
        return "Master";
    case VolumeLine::Mic:
        return "Mic";
    case VolumeLine::WaveIn:
        return "PCM";
    case VolumeLine::CD:
        return "CD";
    case VolumeLine::LineIn:
        return "Line";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Every mixer error other than NoSuchLine is reported as MixerClosed, and the mixer's message is
// kept.
Error<VolumeError> FromMixer(const Error<MixerError>& error) {
    return {error.kind == MixerError::NoSuchLine ? VolumeError::NoSuchLine
                                                 : VolumeError::MixerClosed,
            error.message};
}

} // namespace

clsVolume::clsVolume(std::shared_ptr<StreamLink> link) : link_(std::move(link)) {}

clsVolume::~clsVolume() {
    Release();
}

// The relay goes after the mixer and the stream; deleting it drops any of their queued lambdas
// that have not yet run, so none runs with the state cleared here. Setting linesOpening_ to 0 lets
// the next mixer's first opening be taken.
void clsVolume::Release() {
    // The threads' callbacks go first, so that nothing arrives at the relay after them.
    stream_.reset();
    mixer_.reset();
    relay_.reset();
    controls_ = {};
    target_ = nullptr;
    onLinesFound_ = nullptr;
    linesOpening_ = 0;
    waveInRestored_ = false;
}

// WaitForLines takes the lines with tell false, so onLinesFound never runs inside Init itself.
void clsVolume::Init(QObject* notificationTarget, std::function<void()> onLinesFound) {
    Start(notificationTarget, std::move(onLinesFound));
    WaitForLines();
}

// The names are listed in the order of MixerLine, so kMaster (0) through kAux (5) index this list.
std::unique_ptr<AlsaMixer> clsVolume::StartMixer() {
    return std::make_unique<AlsaMixer>(
        "default", std::vector<std::string>{"Master", "Mic", "PCM", "CD", "Line", "Aux"}, nullptr);
}

void clsVolume::Start(QObject* notificationTarget, std::function<void()> onLinesFound,
                      std::unique_ptr<AlsaMixer> opening) {
    Release();
    // The quarter-second budget of WaitForLines is counted from here, not from when it is called.
    started_ = std::chrono::steady_clock::now();
    target_ = notificationTarget;
    onLinesFound_ = std::move(onLinesFound);
    // A fresh relay for each start, which the mixer's handler captures below.
    relay_ = std::make_unique<QObject>();
    QObject* relay = relay_.get();
    mixer_ = opening ? std::move(opening) : StartMixer();
    // An opening before this handler is found by WaitForLines; later ones come through it.
    mixer_->SetOnEvent([this, relay](AlsaMixer::Event event) {
        (void)QMetaObject::invokeMethod(
            relay,
            [this, event] {
                // Only an Opened event re-reads the lines, and it tells the window; every other
                // event only posts a notification.
                if (event == AlsaMixer::Event::Opened)
                    TakeLines(true);
                else
                    Notify();
            },
            Qt::QueuedConnection);
    });
}

void clsVolume::WaitForLines() {
    if (!mixer_)
        return;
    // The remainder of the 250 ms since Start; for example, WaitForLines called 100 ms after Start
    // waits at most 150 ms, and one called after 300 ms gets -50, raised to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        started_ + kOpenWait - std::chrono::steady_clock::now());
    // True when the first attempt has finished within the wait; the lines are then taken without
    // calling onLinesFound.
    if (mixer_->WaitForFirstAttempt(std::max(left, 0ms)))
        TakeLines(false);
}

void clsVolume::TakeLines(bool tell) {
    // Openings counts the mixer's openings: 0 means it has never opened. A count equal to
    // linesOpening_ means WaitForLines already took this opening before its queued Opened event
    // arrived.
    const unsigned opening = mixer_->Openings();
    if (opening == 0 || opening == linesOpening_)
        return; // taken already, on a notification that was under way meanwhile
    linesOpening_ = opening;
    // Cleared so that a line absent from this opening falls back to mixerLine -1 with bounds 0 and
    // 0.
    controls_ = {};
    FindVolumeControl(VolumeLine::Wave, kMaster);
    FindVolumeControl(VolumeLine::Mic, kMic);
    FindVolumeControl(VolumeLine::WaveIn, kPcm);
    FindVolumeControl(VolumeLine::CD, kCd);
    // LineIn falls back to "Aux" only when "Line" has no range.
    if (!FindVolumeControl(VolumeLine::LineIn, kLine))
        FindVolumeControl(VolumeLine::LineIn, kAux);

    Control& waveIn = controls_[std::size_t(VolumeLine::WaveIn)];
    if (waveIn.mixerLine < 0) {
        // A sound server's mixer has no "PCM": our own stream is the wave line.
        if (!stream_) {
            QObject* relay = relay_.get();
            stream_ = std::make_unique<PulseStreamVolume>(
                [this, relay](StreamVolumeChange change) {
                    (void)QMetaObject::invokeMethod(
                        relay,
                        [this, change] {
                            // The mark is set before Notify, so the window's handler of that key
                            // press can already take it.
                            if (change == StreamVolumeChange::Restored)
                                waveInRestored_ = true;
                            Notify();
                        },
                        Qt::QueuedConnection);
                },
                link_);
        }
        // With mixerLine -1 and ownStream true, Read and Write go to the stream whether the mixer
        // is open or not.
        waveIn = Control{-1, true, 0, PulseStreamVolume::kMaxVolume};
    }
    if (tell && onLinesFound_)
        onLinesFound_();
}

bool clsVolume::FindVolumeControl(VolumeLine line, int mixerLine) {
    // A line without a range keeps the cleared Control, so Read and Write later report it as
    // missing.
    const Result<MixerError, MixerRange> range = mixer_->Range(mixerLine);
    if (!range)
        return false;
    controls_[std::size_t(line)] = Control{mixerLine, false, ToInt(range->min), ToInt(range->max)};
    return true;
}

// There are three causes: no mixer at all, a mixer that has not opened yet, and an opened mixer
// that lacks the line.
Error<VolumeError> clsVolume::Missing(VolumeLine line) const {
    if (!mixer_)
        return {VolumeError::MixerClosed,
                QStringLiteral("the mixer of \"default\" is not opened: Init has not run")};
    if (linesOpening_ == 0) {
        // Never opened yet: whether the line exists is not known. The mixer says why.
        const Result<MixerError, long> master = mixer_->Volume(kMaster);
        return master ? Error<VolumeError>{VolumeError::MixerClosed,
                                           QStringLiteral("the mixer of \"default\" is opening")}
                      : FromMixer(master.error());
    }
    return {VolumeError::NoSuchLine,
            QStringLiteral("mixer \"default\" has no playback volume \"%1\"%2")
                .arg(QLatin1String(MixerName(line)),
                     line == VolumeLine::LineIn ? QStringLiteral(" nor \"Aux\"") : QString())};
}

Result<VolumeError, int> clsVolume::Read(VolumeLine line) const {
    const Control& control = ControlOf(line);
    // For our own stream the mixer is not consulted.
    if (control.ownStream)
        return stream_->Volume();
    if (!mixer_ || control.mixerLine < 0)
        return Missing(line);
    const Result<MixerError, long> value = mixer_->Volume(control.mixerLine);
    if (!value)
        return FromMixer(value.error());
    return ToInt(value.value());
}

Result<VolumeError> clsVolume::Write(VolumeLine line, int value) {
    const Control& control = ControlOf(line);
    // The value is clamped before the line is checked; for example, with bounds 0..87, 100 becomes
    // 87 and -5 becomes 0. For a missing line the bounds are 0 and 0, so the value becomes 0
    // before Missing reports it.
    if (value < control.min)
        value = control.min;
    if (value > control.max)
        value = control.max;
    if (control.ownStream) {
        const Result<StreamVolumeError> set = stream_->SetVolume(value);
        if (!set)
            return Error<VolumeError>{VolumeError::StreamFailed, set.message()};
        return {};
    }
    if (!mixer_ || control.mixerLine < 0)
        return Missing(line);
    const Result<MixerError> set = mixer_->SetVolume(control.mixerLine, value);
    if (!set)
        return FromMixer(set.error());
    return {};
}

// Returns the mark and clears it, so one restored level is reported to one caller only.
bool clsVolume::TakeRestoredWaveIn() {
    return std::exchange(waveInRestored_, false);
}

// A failed read is indistinguishable from a true 0 here; the reason goes only to the debug log.
int clsVolume::GetControlValue(VolumeLine line) const {
    const Result<VolumeError, int> value = Read(line);
    if (value)
        return value.value();
    qCDebug(lcMixer, "volume read as 0: %s", qUtf8Printable(value.message()));
    return 0;
}

void clsVolume::SetControlValue(VolumeLine line, int value) {
    if (const Result<VolumeError> written = Write(line, value); !written)
        qCDebug(lcMixer, "volume not set: %s", qUtf8Printable(written.message()));
}

// target_ is a QPointer, so a destroyed target is skipped; postEvent takes ownership of the key
// event.
void clsVolume::Notify() {
    if (target_)
        QCoreApplication::postEvent(
            target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier));
}

} // namespace sonivane
