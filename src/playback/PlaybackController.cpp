// One-click play, the transport buttons and the step to the next selected file.
#include "analysis/Analyzer.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/Paths.h"
#include "playback/MciStrings.h"

#include <QScrollBar>
#include <QThread>
#include <QTimer>

namespace sonivane {
namespace {

// Longer than a click takes to sound, also with its start measured on a slow disk.
constexpr std::chrono::milliseconds kClickHold{100};

} // namespace

void frmMain::PlayTitle(const QString& f) {
    // The analysis reads nothing while the sound starts (and the open measures its start).
    analyzer().HoldFor(kClickHold);
    setWindowTitle(FileTitleOf(f) + QStringLiteral(" - Sonivane"));
    SetLoudnessGainFor(f);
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
        LoudnessGainText.clear(); // nothing plays
        ShowInStrip(f, false);
        dialogs().Warning(QStringLiteral("MCI-Err: ") + GetMciErrorString(reason));
        return;
    }
    Timer1->start();
    PlayState = Mci("play voice1") == 0 ? PlaybackState::Playing : PlaybackState::Idle;
    ShowInStrip(f, PlayState == PlaybackState::Playing);
}

void frmMain::File1_Click() {
    if (SuppressClick)
        return;
    // The first selected item, not the current one: after Ctrl-clicks the one selected
    // item need not be the current item, and the sorting keys act on the selection.
    const std::int32_t first = GetFile1FirstSelected();
    if (GetFile1SelCount() != 1 && (first == -1 || first == CurrentIndex))
        return;
    if (first == -1)
        return;
    CurrentIndex = first;
    PlayTitle(GetFullFilename(first));
}

void frmMain::cmdPlay_Click() {
    HScroll1->setValue(0);
    if (PlayState == PlaybackState::Idle) {
        File1_Click();
        return;
    }
    if (Mci("play voice1") == 0)
        PlayState = PlaybackState::Playing;
}

void frmMain::cmdPause_Click() {
    if (PlayState == PlaybackState::Playing) {
        Mci("pause voice1");
        PlayState = PlaybackState::Paused;
    } else if (PlayState == PlaybackState::Paused) {
        Mci("resume voice1");
        PlayState = PlaybackState::Playing;
    }
}

void frmMain::cmdStop_Click() {
    if (PlayState == PlaybackState::Stopped)
        return;
    if (Mci("stop voice1") == 0)
        PlayState = PlaybackState::Stopped;
}

void frmMain::TransportMouseUp() {
    File1->setFocus();
}

void frmMain::EndOfTrack() {
    Mci("close voice1");
    Timer1->stop();
    PlayState = PlaybackState::Idle;
    // A file of a folder no longer shown has nothing to follow it, and no place on show.
    if (CurrentIndex == -1) {
        ShowNothingPlaying();
        return;
    }
    CurrentIndex = GetFile1NextSelected(CurrentIndex);
    if (CurrentIndex == -1)
        return;
    const QString f = GetFullFilename(CurrentIndex);
    QThread::msleep(100);
    PlayTitle(f);
}

void frmMain::LeaveListedFile() {
    // No row of the new list is the file that plays: the click handling must not take a
    // row of the new folder for it, and the play-through has no next file.
    CurrentIndex = -1;
    // Playing or paused, it is still what plays: it sounds on and stays on show until
    // it ends. Otherwise it is closed, so that Play means the new folder's files.
    if (PlayState == PlaybackState::Playing || PlayState == PlaybackState::Paused)
        return;
    if (PlayState == PlaybackState::Stopped)
        Mci("close voice1");
    PlayState = PlaybackState::Idle;
    ShowNothingPlaying();
}

QString frmMain::GetMciErrorString(std::uint32_t e) {
    if (e == 95)
        return QStringLiteral("MCI Thread not ready");
    if (e == 99)
        return QStringLiteral("Timeout");
    return TrimAtNul(QString::fromStdString(MediaChannel::ErrorString(e)));
}

} // namespace sonivane
