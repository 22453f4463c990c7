// Open, play, pause, stop, seek, and the step to the next selected file.
#include "playback/FilePlayer.h"

#include "analysis/Analyzer.h"
#include "common/Conversions.h"
#include "platform/Dialogs.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/media/MediaChannel.h"
#include "playback/MciStrings.h"

#include <QThread>
#include <algorithm>
#include <utility>

namespace sonivane {
namespace {

// Longer than a click takes to sound, also with its start measured on a slow disk.
constexpr std::chrono::milliseconds kClickHold{100};

} // namespace

FilePlayer::FilePlayer(MediaChannel& media, Dialogs& dialogs, std::function<Analyzer&()> analyzer,
                       PlayerList list, QObject* parent)
    : QObject(parent), media_(media), dialogs_(dialogs), analyzer_(std::move(analyzer)),
      list_(std::move(list)) {}

void FilePlayer::SetState(PlaybackState s) {
    if (s == state_)
        return;
    state_ = s;
    Q_EMIT stateChanged(s);
}

void FilePlayer::Open(const QString& f) {
    // The analysis reads nothing while the sound starts (and the open measures its start).
    Analyzer& analyzer = analyzer_();
    analyzer.HoldFor(kClickHold);
    Q_EMIT opening(f);
    skimTarget_.reset();
    lastStart_ = 0;
    loudness_.SetGainFor(media_, analyzer, f);
    const std::string path = QuoteForCommand(getCanonicalPath(f));
    Mci("close voice1");
    std::string answer;
    const std::string open = "open " + path + " alias voice1";
    std::uint32_t result = Mci(open, &answer, 128);
    // The message names the most telling failure: a typed open that only finds no such
    // device here must not hide why the file itself could not be opened, and no typed open
    // is tried without a sound output (its "not a sound file" would hide that).
    std::uint32_t reason = result;
    for (const char* type : {" type MPEGVideo2", " type AVIVideo"}) {
        if (result == 0 || reason == MCIERR_DEVICE_UNAVAILABLE)
            break;
        result = Mci(open + type, &answer, 128);
        if (result != 0 && result != MCIERR_NO_SUCH_DEVICE_TYPE)
            reason = result;
    }
    if (result != 0) {
        loudness_.ClearGainText(); // nothing plays
        Shown(f, false);
        dialogs_.Warning(QStringLiteral("MCI-Err: ") + ErrorString(reason));
        return;
    }
    Q_EMIT opened();
    if (loop_)
        Mci("set voice1 loop on"); // before the play, so the first pass loops too
    SetState(Mci("play voice1") == 0 ? PlaybackState::Playing : PlaybackState::Idle);
    Shown(f, state_ == PlaybackState::Playing);
}

// The playing file goes first in the analysis, then the files below it: those are heard
// next. After the open, so that sound never waits.
void FilePlayer::Shown(const QString& f, bool sounded) {
    const std::string native = toNative(f).toStdString();
    Analyzer& analyzer = analyzer_();
    analyzer.Prefer(native);
    if (sounded) {
        analyzer.MarkHeard(native);
        list_.markHeard(f, current_);
    }
    Q_EMIT shown(f, native, sounded);
}

void FilePlayer::PlaySelected() {
    // The first selected item, not the current one: after Ctrl-clicks the one selected
    // item need not be the current item, and the sorting keys act on the selection.
    const int first = list_.nextSelected(-1);
    if (list_.selectedCount() != 1 && (first == -1 || first == current_))
        return;
    if (first == -1)
        return;
    PlayRow(first);
}

void FilePlayer::PlayRow(int row) {
    current_ = row;
    Open(list_.path(row));
}

bool FilePlayer::Play() {
    if (state_ == PlaybackState::Idle)
        return false;
    if (Mci("play voice1") == 0)
        SetState(PlaybackState::Playing);
    return true;
}

void FilePlayer::Pause() {
    if (state_ != PlaybackState::Playing)
        return;
    Mci("pause voice1");
    SetState(PlaybackState::Paused);
}

void FilePlayer::Resume() {
    if (state_ != PlaybackState::Paused)
        return;
    Mci("resume voice1");
    SetState(PlaybackState::Playing);
}

void FilePlayer::TogglePause() {
    if (state_ == PlaybackState::Playing)
        Pause();
    else
        Resume();
}

void FilePlayer::Stop() {
    skimTarget_.reset();
    if (state_ == PlaybackState::Stopped)
        return;
    if (Mci("stop voice1") == 0)
        SetState(PlaybackState::Stopped);
}

void FilePlayer::SeekTo(std::int64_t ms) {
    skimTarget_.reset();
    lastStart_ = ms;
    if (state_ != PlaybackState::Idle && Mci("play voice1") == 0)
        SetState(PlaybackState::Playing);
    std::string answer;
    Mci("seek voice1 to " + std::to_string(ms), &answer, 100);
    Mci("play voice1");
}

void FilePlayer::SeekBy(std::int64_t ms) {
    const std::optional<double> position = Status("position");
    const std::optional<double> length = Status("length");
    if (!position || !length)
        return;
    SeekTo(std::clamp<std::int64_t>(std::int64_t(*position) + ms, 0, std::int64_t(*length)));
}

bool FilePlayer::Skim(std::int64_t ms) {
    if (state_ == PlaybackState::Idle)
        return false;
    const std::optional<double> from =
        skimTarget_ ? std::optional<double>(double(*skimTarget_)) : Status("position");
    const std::optional<double> length = Status("length");
    if (!from || !length)
        return false;
    SkimTo(std::clamp<std::int64_t>(std::int64_t(*from) + ms, 0, std::int64_t(*length)));
    return true;
}

bool FilePlayer::SkimTenths(int tenths) {
    if (state_ == PlaybackState::Idle)
        return false;
    const std::optional<double> length = Status("length");
    return length && Skim(std::int64_t(*length) * tenths / 10);
}

bool FilePlayer::Replay() {
    if (state_ == PlaybackState::Idle)
        return false;
    SkimTo(lastStart_);
    return true;
}

// The seek goes out once the window's thread has handled the key events waiting for it:
// an auto-repeat burst ends in one seek.
void FilePlayer::SkimTo(std::int64_t ms) {
    lastStart_ = ms;
    if (std::exchange(skimTarget_, ms))
        return;
    QMetaObject::invokeMethod(this, &FilePlayer::SeekToSkimTarget, Qt::QueuedConnection);
}

void FilePlayer::SeekToSkimTarget() {
    // Dropped by an open, a seek or a stop in between.
    if (!skimTarget_ || state_ == PlaybackState::Idle)
        return;
    SeekTo(*skimTarget_);
}

void FilePlayer::PlayNext() {
    Mci("close voice1");
    SetState(PlaybackState::Idle);
    // A file of a folder no longer shown has nothing to follow it, and no place on show.
    if (current_ == -1) {
        loudness_.ClearGainText();
        Q_EMIT nothingPlaying();
        return;
    }
    current_ = list_.nextSelected(current_);
    if (current_ == -1)
        return;
    const QString f = list_.path(current_);
    QThread::msleep(100);
    Open(f);
}

void FilePlayer::PlayPrevious() {
    const int row = current_ < 0 ? -1 : list_.previousSelected(current_);
    if (row != -1)
        PlayRow(row);
}

void FilePlayer::LeaveList() {
    // No row of the new list is the file that plays: the click handling must not take a
    // row of the new folder for it, and the play-through has no next file.
    current_ = -1;
    // Playing or paused, it is still what plays: it sounds on and stays on show until
    // it ends. Otherwise it is closed, so that Play means the new folder's files.
    if (state_ == PlaybackState::Playing || state_ == PlaybackState::Paused)
        return;
    if (state_ == PlaybackState::Stopped)
        Mci("close voice1");
    SetState(PlaybackState::Idle);
    loudness_.ClearGainText();
    Q_EMIT nothingPlaying();
}

void FilePlayer::Close() {
    skimTarget_.reset();
    Mci("close voice1");
}

std::optional<double> FilePlayer::Status(const char* item) {
    std::string answer;
    if (Mci(std::string("status voice1 ") + item, &answer, 100) != 0)
        return std::nullopt;
    return LeadingNumber(QString::fromStdString(answer));
}

std::uint32_t FilePlayer::Mci(const std::string& command, std::string* answer,
                              std::size_t answerSize) {
    const std::uint32_t result = media_.SendString(command, answer, answerSize);
    // Every command but a question may start, move or end the sound.
    if (!command.starts_with("status "))
        Q_EMIT soundMoved();
    return result;
}

QString FilePlayer::ErrorString(std::uint32_t e) {
    if (e == 95)
        return QStringLiteral("MCI Thread not ready");
    if (e == 99)
        return QStringLiteral("Timeout");
    return TrimAtNul(QString::fromStdString(MediaChannel::ErrorString(e)));
}

void FilePlayer::ToggleLoop() {
    loop_ = !loop_;
    // Without a file open the channel has nothing to loop; the next open takes the mode.
    if (state_ != PlaybackState::Idle)
        Mci(loop_ ? "set voice1 loop on" : "set voice1 loop off");
    Q_EMIT loopChanged(loop_);
}

} // namespace sonivane
