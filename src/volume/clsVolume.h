#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <memory>

class QObject;

namespace sonivane {

class AlsaMixer;
class PulseStreamVolume;
class StreamLink;

// The volume of five lines of the "default" sound device, each as a plain number
// within the line's own bounds. A line that is missing has the bounds 0 and 0;
// failures stay inside: reads give 0, writes do nothing.
//
// Lines: "Master" (WaveVolume), "Mic", "PCM" (WaveInVolume), "CD", and "Line" or
// else "Aux". Through PulseAudio or PipeWire there is no "PCM": the wave line is
// then this program's own playback stream in the sound server, bounds 0 to 65536.
// That stream may be replaced (another sample format, a reconnection); WaveInVolume
// keeps the last value set or seen on it, and a new stream is created with that value.
//
// Nothing here waits on the sound server: the mixer is opened, and opened again after
// the server has gone and come back, by a thread of its own. Init waits a moment for
// it; a mixer that opens later brings its bounds and values then. While the mixer is
// closed, reads of its lines give 0 and writes do nothing; the bounds stay.
class clsVolume {
public:
    // link: the media channel's playback stream, which then is the wave line's stream
    // (by its index, and created at the remembered level); without it, this process's
    // streams found by process id.
    explicit clsVolume(std::shared_ptr<StreamLink> link = nullptr);
    // Closes the mixer and removes the watch.
    ~clsVolume();
    clsVolume(const clsVolume&) = delete;
    clsVolume& operator=(const clsVolume&) = delete;

    // Opens the mixer and looks up the lines, waiting a quarter second at most. With a
    // target, every change of the mixer, also one made by another program, posts a
    // key press to the target on the calling thread's event loop. The target must
    // live on the calling thread. onLinesFound runs on that thread whenever the mixer
    // opens after Init has returned (late, or back after a restart of the server):
    // bounds and values may all differ then.
    void Init(QObject* notificationTarget, std::function<void()> onLinesFound = {});

    int MinWaveVolume() const { return controls_[Wave].min; }
    int MaxWaveVolume() const { return controls_[Wave].max; }
    int MinMicVolume() const { return controls_[Mic].min; }
    int MaxMicVolume() const { return controls_[Mic].max; }
    int MinWavInVolume() const { return controls_[WaveIn].min; }
    int MaxWavInVolume() const { return controls_[WaveIn].max; }
    int MinLineInVolume() const { return controls_[LineIn].min; }
    int MaxLineInVolume() const { return controls_[LineIn].max; }
    int MinCDVolume() const { return controls_[CD].min; }
    int MaxCDVolume() const { return controls_[CD].max; }

    // Writes are first raised to the line's minimum, then lowered to its maximum.
    int WaveVolume() const { return GetControlValue(Wave); }
    void setWaveVolume(int NewVolume) { SetControlValue(Wave, NewVolume); }
    int MicroVolume() const { return GetControlValue(Mic); }
    void setMicroVolume(int NewVolume) { SetControlValue(Mic, NewVolume); }
    int WaveInVolume() const { return GetControlValue(WaveIn); }
    void setWaveInVolume(int NewVolume) { SetControlValue(WaveIn, NewVolume); }
    int CD_Volume() const { return GetControlValue(CD); }
    void setCD_Volume(int NewVolume) { SetControlValue(CD, NewVolume); }
    int LineInVolume() const { return GetControlValue(LineIn); }
    void setLineInVolume(int NewVolume) { SetControlValue(LineIn, NewVolume); }

private:
    enum Line { Wave, Mic, WaveIn, CD, LineIn, LineCount };
    struct Control {
        int mixerLine = -1;     // in the ALSA mixer
        bool ownStream = false; // our stream in the sound server
        int min = 0;
        int max = 0;
    };

    void Release();
    // Takes the lines of the mixer's latest opening, once for each opening.
    void TakeLines(bool tell);
    bool FindVolumeControl(Line line, int mixerLine);
    int GetControlValue(Line line) const;
    void SetControlValue(Line line, int value);
    void Notify();

    std::array<Control, LineCount> controls_{};
    QPointer<QObject> target_;
    std::function<void()> onLinesFound_;
    unsigned linesOpening_ = 0; // the mixer's opening that controls_ come from
    // Brings the notifications of the mixer's and the stream's threads to ours.
    std::unique_ptr<QObject> relay_;
    std::unique_ptr<AlsaMixer> mixer_;
    std::unique_ptr<PulseStreamVolume> stream_;
    std::shared_ptr<StreamLink> link_;
};

} // namespace sonivane
