#pragma once

#include "loudness/MatchLoudness.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sonivane {

class Analyzer;
class Dialogs;
class MediaChannel;

// What the media channel is doing with the current file, as the transport buttons see it.
// The values are the design's (0 to 3).
enum class PlaybackState : std::int32_t { Idle = 0, Playing = 1, Stopped = 2, Paused = 3 };

// The file list as the player walks it: the selection and the full path of each row.
// Set by the window that shows the list; called on the window's thread only.
struct PlayerList {
    std::function<int()> selectedCount;
    std::function<int(int after)> nextSelected;      // -1 for none
    std::function<int(int before)> previousSelected; // -1 for none
    std::function<QString(int row)> path;            // row -1: the current item
    // f has sounded; `row`: where the player last knew it, to be checked.
    std::function<void(const QString& f, int row)> markHeard;
};

// The one object that plays: it opens a file at a place, plays, pauses, resumes, stops
// and seeks it, walks the list's selection from one file to the next, and decides each
// file's gain. It is the only sender of commands to the media channel ("voice1"); the
// buttons, the keys, the overview and the scroll bar reach the sound through it.
// Everything here runs on the window's thread.
class FilePlayer : public QObject {
    Q_OBJECT

public:
    FilePlayer(MediaChannel& media, Dialogs& dialogs, std::function<Analyzer&()> analyzer,
               PlayerList list, QObject* parent = nullptr);

    PlaybackState State() const { return state_; }
    // The list row of the file that plays (or was opened last), -1 for none.
    int Current() const { return current_; }
    // The list was read again or shows another folder: the file's row is now `row`.
    void SetCurrent(int row) { current_ = row; }
    MatchLoudness& Loudness() { return loudness_; }
    const MatchLoudness& Loudness() const { return loudness_; }

    // Opens f and plays it from its start; a file that does not open is reported.
    void Open(const QString& f);
    // Plays the first selected file unless it plays already (a click in the list).
    void PlaySelected();
    // Plays the file of `row`, which becomes the current one.
    void PlayRow(int row);
    // Plays again after Stop or Pause. False when nothing is open.
    bool Play();
    void Pause();
    void Resume();
    // Pause when playing, resume when paused.
    void TogglePause();
    void Stop();
    // Goes to `ms` from the start and plays on.
    void SeekTo(std::int64_t ms);
    // Goes `ms` forward (backward when negative) from where it plays, within the file.
    void SeekBy(std::int64_t ms);
    // Skims `ms` forward (back when negative) from the place heard, or from where a skim
    // not yet carried out goes; clamped to the file's start and end (the end: it ends as
    // if played out). Skims given before the window's thread is free again make one seek
    // to the last target, so a held key never queues seeks. False when nothing is open.
    bool Skim(std::int64_t ms);
    // Skims a tenth of the file's length forward (back when `tenths` is negative).
    bool SkimTenths(int tenths);
    // Plays again from where listening last started: the open, the last seek or skim.
    bool Replay();
    // The file has played to its end: the next selected file below it plays, if any.
    void PlayNext();
    // The selected file above the current one plays, if any.
    void PlayPrevious();
    // The list shows another folder: the file that plays stays on show while it sounds,
    // else it is closed and nothing is shown.
    void LeaveList();
    // Closes the file (so that it may be moved, say); the state stays as it is.
    void Close();
    // Loop mode: the file that plays goes on from its first frame at its end, with no
    // gap, and so does each file opened after it until the mode is turned off; turned
    // off, the file plays to its end and the next one follows as usual.
    void ToggleLoop();
    bool Looping() const { return loop_; }

    // One figure of the open file ("position", "length": milliseconds), none when
    // nothing is open.
    std::optional<double> Status(const char* item);
    // Sends one command to the media channel ("voice1").
    std::uint32_t Mci(const std::string& command, std::string* answer = nullptr,
                      std::size_t answerSize = 0);

    static QString ErrorString(std::uint32_t e);

Q_SIGNALS:
    void stateChanged(sonivane::PlaybackState state);
    // A file is about to open (the window names it in its title).
    void opening(const QString& f);
    // The file opened (the position display may start).
    void opened();
    // f (`native`: its bytes) is the file on show, opened or not; `sounded`: it plays.
    void shown(const QString& f, const std::string& native, bool sounded);
    // Nothing is open any more.
    void nothingPlaying();
    // A command that may start, move or end the sound was sent.
    void soundMoved();
    // Loop mode was turned on or off.
    void loopChanged(bool on);

private:
    void SetState(PlaybackState s);
    void Shown(const QString& f, bool sounded);
    void SkimTo(std::int64_t ms);
    void SeekToSkimTarget();

    MediaChannel& media_;
    Dialogs& dialogs_;
    std::function<Analyzer&()> analyzer_;
    PlayerList list_;
    MatchLoudness loudness_;
    PlaybackState state_ = PlaybackState::Idle;
    int current_ = -1;
    // Where listening last started (ms), for Replay.
    std::int64_t lastStart_ = 0;
    // The target of the skims given since the last seek went out.
    std::optional<std::int64_t> skimTarget_;
    bool loop_ = false;
};

} // namespace sonivane
