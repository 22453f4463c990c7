// The Master and Wave sliders: a knob dragged along a groove, mapped in twips onto the
// volume of one mixer line, and following changes that other programs make.
#include "common/Conversions.h"
#include "main_window/SliderKnob.h"
#include "main_window/frmMain.h"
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

void frmMain::SliderDraw(QWidget* pic) {
    const int width = PixelsX(kKnobWidth);
    const int height = PixelsY(kKnobHeight);
    pic->resize(width, height);
    const QPalette& colours = pic->palette();

    QPixmap knob(width, height);
    knob.fill(colours.color(QPalette::Button));
    {
        QPainter p(&knob);
        // The drawing is laid out in twips; each point lands on the pixel that holds it.
        const auto at = [this](std::int32_t x, std::int32_t y) {
            return QPoint(PixelsX(x), PixelsY(y));
        };
        const std::int32_t a = (width - 2) * TwipsPerPixelX;
        const std::int32_t b = (height - 2) * TwipsPerPixelY;
        const std::int32_t tx = TwipsPerPixelX;
        const std::int32_t ty = TwipsPerPixelY;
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
    for (SliderKnob* k : imgSlider)
        k->setPixmap(knob);
}

void frmMain::SliderSetup() {
    SliderTop = kGrooveTop + 2 * TwipsPerPixelY;
    SliderBottom = kGrooveBottom - kKnobHeight - TwipsPerPixelY;
    const double travel = SliderBottom - SliderTop;
    const int maximum[2] = {Volume->MaxWaveVolume(), Volume->MaxWavInVolume()};
    for (int i = 0; i < 2; ++i) {
        // A line without a volume control has the maximum 0: its knob keeps its place.
        SliderScale[i] = maximum[i] > 0 ? float(maximum[i] / travel) : 0.0f;
        SliderKnobTop[i] = kKnobDesignedTop;
        imgSlider[i]->move(imgSlider[i]->x(), PixelsY(kKnobDesignedTop));
    }
    SetSliderPos();
}

namespace {

// Moves knob i to the place of the value within the maximum.
void PlaceKnob(frmMain& w, int i, int value, int maximum) {
    if (maximum <= 0)
        return;
    // 64 bits: a card's range may be wide enough to overflow 32.
    const std::int64_t product = std::int64_t(value) * (w.SliderBottom - w.SliderTop);
    const std::int32_t top = CInt(w.SliderBottom - double(product) / maximum);
    if (w.SliderKnobTop[std::size_t(i)] != top) {
        w.SliderKnobTop[std::size_t(i)] = top;
        w.imgSlider[std::size_t(i)]->move(w.imgSlider[std::size_t(i)]->x(), w.PixelsY(top));
    }
}

} // namespace

void frmMain::SetSliderPos() {
    if (!Volume)
        return; // a notification that arrived after shut-down
    PlaceKnob(*this, 0, Volume->WaveVolume(), Volume->MaxWaveVolume());
    PlaceKnob(*this, 1, Volume->WaveInVolume(), Volume->MaxWavInVolume());
}

void frmMain::imgSlider_MouseDown(int Index, QPointF pos) {
    SliderGrab[Index] = QPointF(pos.x() * TwipsPerPixelX, pos.y() * TwipsPerPixelY);
}

void frmMain::imgSlider_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos) {
    if (buttons != Qt::LeftButton || !Volume)
        return;
    const int maximum = Index == 0 ? Volume->MaxWaveVolume() : Volume->MaxWavInVolume();
    if (maximum <= 0)
        return; // no control behind this slider
    const std::int32_t top =
        CInt(SliderKnobTop[Index] + pos.y() * TwipsPerPixelY - SliderGrab[Index].y());
    if (!(kGrooveBottom > std::int64_t(top) + kKnobHeight && top > kGrooveTop))
        return;
    SliderKnobTop[Index] = top;
    imgSlider[Index]->move(imgSlider[Index]->x(), PixelsY(top));
    const std::int32_t volume = CInt((SliderBottom - top) * double(SliderScale[Index]));
    if (Index == 0)
        Volume->setWaveVolume(volume);
    else
        Volume->setWaveInVolume(volume);
}

void frmMain::picNotify_KeyDown() {
    // While this window is in front, the change is the user's own drag. The level that the
    // server gave our stream before the user set one is no drag: the Wave knob shows it.
    const bool restored = Volume && Volume->TakeRestoredWaveIn();
    if (input().OtherWindowActive(static_cast<const QWidget*>(this)))
        SetSliderPos();
    else if (restored)
        PlaceKnob(*this, 1, Volume->WaveInVolume(), Volume->MaxWavInVolume());
}

} // namespace sonivane
