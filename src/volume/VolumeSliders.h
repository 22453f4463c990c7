#pragma once

#include <QPointF>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace sonivane {

class SliderKnob;
class clsVolume;

// The Master and Wave sliders: a knob dragged along a groove, mapped in twips onto the
// volume of one mixer line, and following changes that other programs make. Owns the
// mixer component from start-up to shut-down. The GUI thread.
class VolumeSliders {
public:
    // knobs: the window's two knob pictures, which it builds after this (read when used);
    // twipsPerPixel: the window's scale; otherWindowInFront: whether a change of the
    // mixer is another program's rather than the user's drag here.
    VolumeSliders(const std::array<SliderKnob*, 2>& knobs, std::unique_ptr<clsVolume> volume,
                  std::int32_t twipsPerPixelX, std::int32_t twipsPerPixelY,
                  std::function<bool()> otherWindowInFront);
    ~VolumeSliders();
    VolumeSliders(const VolumeSliders&) = delete;
    VolumeSliders& operator=(const VolumeSliders&) = delete;

    // The mixer component; null once closed.
    clsVolume* Volume() const { return volume_.get(); }
    // Releases the mixer at shut-down; a notification after it changes nothing.
    void CloseMixer();

    // Draws the knob picture into both knobs, sized on `pic`.
    void Draw(QWidget* pic);
    // The travel and scales from the lines' maxima, and the knobs to their volumes.
    void Setup();
    // The knobs to the lines' volumes.
    void SetPos();
    void MouseDown(int index, QPointF pos);
    void MouseMove(int index, Qt::MouseButtons buttons, QPointF pos);
    // A change of the mixer was posted to the window.
    void Notified();

    std::int32_t Top() const { return top_; }
    std::int32_t Bottom() const { return bottom_; }
    std::int32_t KnobTop(int index) const { return knobTop_[std::size_t(index)]; }
    // Volume steps per twip of knob travel (Setup sets it from the line's maximum).
    float Scale(int index) const { return scale_[std::size_t(index)]; }
    void SetScale(int index, float scale) { scale_[std::size_t(index)] = scale; }

private:
    int PixelsY(double twips) const;
    void PlaceKnob(int index, int value, int maximum);

    const std::array<SliderKnob*, 2>& knobs_;
    std::unique_ptr<clsVolume> volume_;
    std::int32_t twipsX_;
    std::int32_t twipsY_;
    std::function<bool()> otherWindowInFront_;
    std::array<QPointF, 2> grab_{}; // where each knob was taken, in twips
    std::array<float, 2> scale_{};
    std::int32_t bottom_ = 0;
    std::int32_t top_ = 0;
    // Knob tops in twips inside the frame, kept apart from the pixel geometry so that
    // no rounding to whole pixels creeps into the volume arithmetic.
    std::array<std::int32_t, 2> knobTop_{};
};

} // namespace sonivane
