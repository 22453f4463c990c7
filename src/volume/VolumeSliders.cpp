#include "volume/VolumeSliders.h"

#include "common/Conversions.h"
#include "volume/SliderKnob.h"
#include "volume/clsVolume.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdint>

namespace sonivane {

namespace {

// The layout inside the frame "Volume", in twips.
constexpr std::int32_t kGrooveTop = 540;     // LineSliderBlack(i).Y1
constexpr std::int32_t kGrooveBottom = 1440; // LineSliderBlack(i).Y2
constexpr std::int32_t kKnobWidth = 315;
constexpr std::int32_t kKnobHeight = 165;
constexpr std::int32_t kKnobDesignedTop = 780;

// A horizontal or vertical line in pixels, drawn from `from` towards `to` without
// the end point.
void DrawLine(QPainter& p, QPoint from, QPoint to, const QColor& colour) {
    if (from == to)
        return;
    const QPoint step((to.x() > from.x()) - (to.x() < from.x()),
                      (to.y() > from.y()) - (to.y() < from.y()));
    const QPoint last = to - step;
    p.fillRect(QRect(QPoint(std::min(from.x(), last.x()), std::min(from.y(), last.y())),
                     QPoint(std::max(from.x(), last.x()), std::max(from.y(), last.y()))),
               colour);
}

} // namespace

VolumeSliders::VolumeSliders(const std::array<SliderKnob*, 2>& knobs,
                             std::unique_ptr<clsVolume> volume, std::int32_t twipsPerPixelX,
                             std::int32_t twipsPerPixelY, std::function<bool()> otherWindowInFront)
    : knobs_(knobs), volume_(std::move(volume)), twipsX_(twipsPerPixelX), twipsY_(twipsPerPixelY),
      otherWindowInFront_(std::move(otherWindowInFront)) {}

VolumeSliders::~VolumeSliders() = default;

void VolumeSliders::CloseMixer() {
    volume_.reset();
}

int VolumeSliders::PixelsY(double twips) const {
    return CInt(twips / twipsY_);
}

void VolumeSliders::Draw(QWidget* pic) {
    const int width = CInt(double(kKnobWidth) / twipsX_);
    const int height = PixelsY(kKnobHeight);
    pic->resize(width, height);
    const QPalette& colours = pic->palette();

    QPixmap knob(width, height);
    knob.fill(colours.color(QPalette::Button));
    {
        QPainter p(&knob);
        // The drawing is laid out in twips; each point lands on the pixel that holds it.
        const auto at = [this](std::int32_t x, std::int32_t y) {
            return QPoint(CInt(double(x) / twipsX_), PixelsY(y));
        };
        const std::int32_t a = (width - 2) * twipsX_;
        const std::int32_t b = (height - 2) * twipsY_;
        const std::int32_t tx = twipsX_;
        const std::int32_t ty = twipsY_;
        const QColor light = colours.color(QPalette::Light);
        const QColor darkest = colours.color(QPalette::Shadow);
        const QColor shadow = colours.color(QPalette::Dark);
        DrawLine(p, at(0, 0), at(a, 0), light);
        DrawLine(p, at(0, 0), at(0, b), light);
        DrawLine(p, at(0, b), at(a, b), darkest);
        DrawLine(p, at(a, b), at(a, -ty), darkest);
        DrawLine(p, at(1, b - ty), at(a - tx, b - ty), shadow);
        DrawLine(p, at(a - tx, b - ty), at(a - tx, 1), shadow);
    }
    pic->update();
    for (SliderKnob* k : knobs_)
        k->setPixmap(knob);
}

void VolumeSliders::Setup() {
    if (!volume_)
        return;
    top_ = kGrooveTop + 2 * twipsY_;
    bottom_ = kGrooveBottom - kKnobHeight - twipsY_;
    const double travel = bottom_ - top_;
    const int maximum[2] = {volume_->MaxWaveVolume(), volume_->MaxWavInVolume()};
    for (std::size_t i = 0; i < 2; ++i) {
        // A line without a volume control has the maximum 0: its knob keeps its place.
        scale_[i] = maximum[i] > 0 ? float(maximum[i] / travel) : 0.0f;
        knobTop_[i] = kKnobDesignedTop;
        knobs_[i]->move(knobs_[i]->x(), PixelsY(kKnobDesignedTop));
    }
    SetPos();
}

// Moves knob i to the place of the value within the maximum.
void VolumeSliders::PlaceKnob(int i, int value, int maximum) {
    if (maximum <= 0)
        return;
    // 64 bits: a card's range may be wide enough to overflow 32.
    const std::int64_t product = std::int64_t(value) * (bottom_ - top_);
    const std::int32_t top = CInt(bottom_ - double(product) / maximum);
    if (knobTop_[std::size_t(i)] != top) {
        knobTop_[std::size_t(i)] = top;
        knobs_[std::size_t(i)]->move(knobs_[std::size_t(i)]->x(), PixelsY(top));
    }
}

void VolumeSliders::SetPos() {
    if (!volume_)
        return; // a notification that arrived after shut-down
    PlaceKnob(0, volume_->WaveVolume(), volume_->MaxWaveVolume());
    PlaceKnob(1, volume_->WaveInVolume(), volume_->MaxWavInVolume());
}

void VolumeSliders::MouseDown(int index, QPointF pos) {
    grab_[std::size_t(index)] = QPointF(pos.x() * twipsX_, pos.y() * twipsY_);
}

void VolumeSliders::MouseMove(int index, Qt::MouseButtons buttons, QPointF pos) {
    if (buttons != Qt::LeftButton || !volume_)
        return;
    const auto i = std::size_t(index);
    const int maximum = index == 0 ? volume_->MaxWaveVolume() : volume_->MaxWavInVolume();
    if (maximum <= 0)
        return; // no control behind this slider
    const std::int32_t top = CInt(knobTop_[i] + pos.y() * twipsY_ - grab_[i].y());
    if (!(kGrooveBottom > std::int64_t(top) + kKnobHeight && top > kGrooveTop))
        return;
    knobTop_[i] = top;
    knobs_[i]->move(knobs_[i]->x(), PixelsY(top));
    const std::int32_t volume = CInt((bottom_ - top) * double(scale_[i]));
    if (index == 0)
        volume_->setWaveVolume(volume);
    else
        volume_->setWaveInVolume(volume);
}

void VolumeSliders::Notified() {
    // While this window is in front, the change is the user's own drag. The level that the
    // server gave our stream before the user set one is no drag: the Wave knob shows it.
    const bool restored = volume_ && volume_->TakeRestoredWaveIn();
    if (otherWindowInFront_())
        SetPos();
    else if (restored)
        PlaceKnob(1, volume_->WaveInVolume(), volume_->MaxWavInVolume());
}

} // namespace sonivane
