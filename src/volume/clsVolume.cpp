#include "volume/clsVolume.h"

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

int ToInt(long value) {
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace

clsVolume::clsVolume(std::shared_ptr<StreamLink> link) : link_(std::move(link)) {}

clsVolume::~clsVolume() {
    Release();
}

void clsVolume::Release() {
    // The threads' callbacks go first, so that nothing arrives at the relay after them.
    stream_.reset();
    mixer_.reset();
    relay_.reset();
    controls_ = {};
    target_ = nullptr;
    onLinesFound_ = nullptr;
    linesOpening_ = 0;
}

void clsVolume::Init(QObject* notificationTarget, std::function<void()> onLinesFound) {
    Release();
    target_ = notificationTarget;
    onLinesFound_ = std::move(onLinesFound);
    relay_ = std::make_unique<QObject>();
    QObject* relay = relay_.get();
    mixer_ = std::make_unique<AlsaMixer>(
        "default", std::vector<std::string>{"Master", "Mic", "PCM", "CD", "Line", "Aux"},
        [this, relay](AlsaMixer::Event event) {
            (void)QMetaObject::invokeMethod(
                relay,
                [this, event] {
                    if (event == AlsaMixer::Event::Opened)
                        TakeLines(true);
                    else
                        Notify();
                },
                Qt::QueuedConnection);
        });
    if (mixer_->WaitForFirstAttempt(kOpenWait))
        TakeLines(false);
}

void clsVolume::TakeLines(bool tell) {
    const unsigned opening = mixer_->Openings();
    if (opening == 0 || opening == linesOpening_)
        return; // taken already, on a notification that was under way meanwhile
    linesOpening_ = opening;
    controls_ = {};
    FindVolumeControl(Wave, kMaster);
    FindVolumeControl(Mic, kMic);
    FindVolumeControl(WaveIn, kPcm);
    FindVolumeControl(CD, kCd);
    if (!FindVolumeControl(LineIn, kLine))
        FindVolumeControl(LineIn, kAux);

    if (controls_[WaveIn].mixerLine < 0) {
        // A sound server's mixer has no "PCM": our own stream is the wave line.
        if (!stream_) {
            QObject* relay = relay_.get();
            stream_ = std::make_unique<PulseStreamVolume>(
                [this, relay] {
                    (void)QMetaObject::invokeMethod(
                        relay, [this] { Notify(); }, Qt::QueuedConnection);
                },
                link_);
        }
        controls_[WaveIn] = Control{-1, true, 0, PulseStreamVolume::kMaxVolume};
    }
    if (tell && onLinesFound_)
        onLinesFound_();
}

bool clsVolume::FindVolumeControl(Line line, int mixerLine) {
    long min = 0;
    long max = 0;
    if (!mixer_->Range(mixerLine, min, max))
        return false;
    controls_[line] = Control{mixerLine, false, ToInt(min), ToInt(max)};
    return true;
}

int clsVolume::GetControlValue(Line line) const {
    const Control& control = controls_[line];
    if (control.ownStream)
        return stream_->Volume();
    long value = 0;
    if (!mixer_ || control.mixerLine < 0 || !mixer_->Volume(control.mixerLine, value))
        return 0;
    return ToInt(value);
}

void clsVolume::SetControlValue(Line line, int value) {
    const Control& control = controls_[line];
    if (value < control.min)
        value = control.min;
    if (value > control.max)
        value = control.max;
    if (control.ownStream)
        stream_->SetVolume(value);
    else if (mixer_ && control.mixerLine >= 0)
        (void)mixer_->SetVolume(control.mixerLine, value);
}

void clsVolume::Notify() {
    if (target_)
        QCoreApplication::postEvent(
            target_, new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier));
}

} // namespace sonivane
