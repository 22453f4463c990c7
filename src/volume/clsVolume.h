#pragma once

#include "common/Result.h"

#include <QPointer>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

class QObject;

namespace sonivane {

class AlsaMixer;
class PulseStreamVolume;
class StreamLink;

// The lines of the sound device that clsVolume knows.
enum class VolumeLine {
    Wave,   // "Master"
    Mic,    // "Mic"
    WaveIn, // "PCM", or our own playback stream in the sound server
    CD,     // "CD"
    LineIn, // "Line", or else "Aux"
};

// Why a line gave no value or took none.
enum class VolumeError {
    NoSuchLine,   // the device has no volume for that line
    MixerClosed,  // the mixer is not open (no sound server, or it has gone): the message says why
    StreamFailed, // the sound server did not take the volume of our stream
};

// The volume of five lines of the "default" sound device, each as a plain number
// within the line's own bounds. A line that is missing has the bounds 0 and 0.
//
// Two forms: the window's own numbers (WaveVolume, setWaveVolume, ...), where a failure
// reads as 0 and a write that fails does nothing, logged (debug) in sonivane.mixer; and
// beneath them Read and Write, whose Result says why a line gave or took nothing.
//
// Lines: "Master" (WaveVolume), "Mic", "PCM" (WaveInVolume), "CD", and "Line" or
// else "Aux". Through PulseAudio or PipeWire there is no "PCM": the wave line is
// then this program's own playback stream in the sound server, bounds 0 to 65536: the
// media channel's one stream (given its link), which lives from the channel's start across
// all files and is replaced only for another sample format or after a reconnection.
// WaveInVolume keeps the last value set or seen on it, and a replacing stream is created
// with that value.
//
// Nothing here waits on the sound server: the mixer is opened, and opened again after
// the server has gone and come back, by a thread of its own. Init waits a moment for
// it; a mixer that opens later brings its bounds and values then. While the mixer is
// closed, reads of its lines fail (MixerClosed) and so do writes; the bounds stay.
//
// Thread rules: all members on the thread that called Init, which runs an event loop.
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
    // Init in two steps, so that the caller can work while the mixer opens: Start begins
    // opening it; WaitForLines waits for that first attempt, up to a quarter second from
    // Start, and looks up the lines.
    // A mixer from StartMixer, opening since then, is taken over instead of a new one.
    void Start(QObject* notificationTarget, std::function<void()> onLinesFound = {},
               std::unique_ptr<AlsaMixer> opening = nullptr);
    void WaitForLines();
    // Begins opening the mixer of the "default" device on its thread, before any window
    // exists; Start takes it over. Any thread, once.
    static std::unique_ptr<AlsaMixer> StartMixer();

    // The line's value; NoSuchLine for a missing line, MixerClosed while its mixer is closed.
    Result<VolumeError, int> Read(VolumeLine line) const;
    // Raises the value to the line's minimum, then lowers it to its maximum, and sets it.
    // Errors as for Read; StreamFailed when the server refused our stream's new volume
    // (the value is kept and given to our next stream).
    Result<VolumeError> Write(VolumeLine line, int value);

    int MinWaveVolume() const { return ControlOf(VolumeLine::Wave).min; }
    int MaxWaveVolume() const { return ControlOf(VolumeLine::Wave).max; }
    int MinMicVolume() const { return ControlOf(VolumeLine::Mic).min; }
    int MaxMicVolume() const { return ControlOf(VolumeLine::Mic).max; }
    int MinWavInVolume() const { return ControlOf(VolumeLine::WaveIn).min; }
    int MaxWavInVolume() const { return ControlOf(VolumeLine::WaveIn).max; }
    int MinLineInVolume() const { return ControlOf(VolumeLine::LineIn).min; }
    int MaxLineInVolume() const { return ControlOf(VolumeLine::LineIn).max; }
    int MinCDVolume() const { return ControlOf(VolumeLine::CD).min; }
    int MaxCDVolume() const { return ControlOf(VolumeLine::CD).max; }

    // Whether the server has given our stream (the wave line) a level of its own since the
    // last call, before any was set here: the level it remembered for this program, which
    // the knob shows at once. Clears the mark.
    bool TakeRestoredWaveIn();

    // Read and Write as the window uses them: a failed read gives 0, a failed write does
    // nothing.
    int WaveVolume() const { return GetControlValue(VolumeLine::Wave); }
    void setWaveVolume(int NewVolume) { SetControlValue(VolumeLine::Wave, NewVolume); }
    int MicroVolume() const { return GetControlValue(VolumeLine::Mic); }
    void setMicroVolume(int NewVolume) { SetControlValue(VolumeLine::Mic, NewVolume); }
    int WaveInVolume() const { return GetControlValue(VolumeLine::WaveIn); }
    void setWaveInVolume(int NewVolume) { SetControlValue(VolumeLine::WaveIn, NewVolume); }
    int CD_Volume() const { return GetControlValue(VolumeLine::CD); }
    void setCD_Volume(int NewVolume) { SetControlValue(VolumeLine::CD, NewVolume); }
    int LineInVolume() const { return GetControlValue(VolumeLine::LineIn); }
    void setLineInVolume(int NewVolume) { SetControlValue(VolumeLine::LineIn, NewVolume); }

private:
    static constexpr std::size_t kLineCount = 5;
    struct Control {
        int mixerLine = -1;     // in the ALSA mixer
        bool ownStream = false; // our stream in the sound server
        int min = 0;
        int max = 0;
    };

    void Release();
    // Takes the lines of the mixer's latest opening, once for each opening.
    void TakeLines(bool tell);
    bool FindVolumeControl(VolumeLine line, int mixerLine);
    const Control& ControlOf(VolumeLine line) const { return controls_[std::size_t(line)]; }
    Error<VolumeError> Missing(VolumeLine line) const;
    int GetControlValue(VolumeLine line) const;
    void SetControlValue(VolumeLine line, int value);
    void Notify();

    std::array<Control, kLineCount> controls_{};
    QPointer<QObject> target_;
    std::function<void()> onLinesFound_;
    unsigned linesOpening_ = 0;                     // the mixer's opening that controls_ come from
    bool waveInRestored_ = false;                   // see TakeRestoredWaveIn
    std::chrono::steady_clock::time_point started_; // of the opening Start began
    // Brings the notifications of the mixer's and the stream's threads to ours.
    std::unique_ptr<QObject> relay_;
    std::unique_ptr<AlsaMixer> mixer_;
    std::unique_ptr<PulseStreamVolume> stream_;
    std::shared_ptr<StreamLink> link_;
};

} // namespace sonivane
