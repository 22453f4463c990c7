#include "volume/clsVolume.h"

#include "platform/mixer/AlsaMixer.h"
#include "platform/mixer/PulseStreamVolume.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <algorithm>
#include <climits>
#include <functional>

namespace sonivane {
namespace {

int ToInt(long value) {
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace

clsVolume::clsVolume() = default;

clsVolume::~clsVolume() {
    Release();
}

void clsVolume::Release() {
    // The stream's thread goes first, so that nothing arrives at the relay after it.
    stream_.reset();
    relay_.reset();
    mixer_.reset();
    controls_ = {};
    target_ = nullptr;
}

void clsVolume::Init(QObject* notificationTarget) {
    Release();
    target_ = notificationTarget;
    mixer_ = std::make_unique<AlsaMixer>("default");
    if (!mixer_->IsOpen()) {
        mixer_.reset();
        return;
    }
    FindVolumeControl(Wave, "Master");
    FindVolumeControl(Mic, "Mic");
    FindVolumeControl(WaveIn, "PCM");
    FindVolumeControl(CD, "CD");
    if (!FindVolumeControl(LineIn, "Line"))
        FindVolumeControl(LineIn, "Aux");

    if (controls_[WaveIn].mixerLine < 0) {
        // A sound server's mixer has no "PCM": our own stream is the wave line.
        std::function<void()> onChange;
        if (target_) {
            relay_ = std::make_unique<QObject>();
            QObject* relay = relay_.get();
            onChange = [this, relay] {
                (void)QMetaObject::invokeMethod(
                    relay, [this] { Notify(); }, Qt::QueuedConnection);
            };
        }
        stream_ = std::make_unique<PulseStreamVolume>(std::move(onChange));
        if (stream_->IsConnected()) {
            controls_[WaveIn].ownStream = true;
            controls_[WaveIn].max = PulseStreamVolume::kMaxVolume;
        } else {
            stream_.reset();
            relay_.reset();
        }
    }
    if (target_)
        mixer_->Watch([this] { Notify(); });
}

bool clsVolume::FindVolumeControl(Line line, const char* name) {
    const int mixerLine = mixer_->FindVolumeLine(name);
    long min = 0;
    long max = 0;
    if (mixerLine < 0 || !mixer_->Range(mixerLine, min, max))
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
