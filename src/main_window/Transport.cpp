// The transport buttons, the once-a-second position display, the progress strip, seeking
// by the scroll bar and the overview, and "Match loudness": each a short call into the
// player. The player and the strip are made here.
#include "analysis/Analyzer.h"
#include "audition/Audition.h"
#include "audition/AuditionStrip.h"
#include "audition/OverviewView.h"
#include "common/Conversions.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "playback/MciStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace sonivane {

namespace {

constexpr int kStripTwips = 1350; // 90 pixels at 96 dpi

FileListModel& ListModel(FileList& list) {
    return *static_cast<FileListModel*>(list.model());
}

std::int32_t StatusValue(FilePlayer& player, const char* item) {
    return CInt(player.Status(item).value_or(0.0));
}

} // namespace

int frmMain::StripHeight() const {
    return PixelsY(kStripTwips);
}

void frmMain::CreateAuditionStrip() {
    picAudition = new AuditionStrip(this);
    picAudition->setGeometry(0, PixelsY(8130), PixelsX(7320), StripHeight());
    connect(picAudition->Overview(), &OverviewView::seekRequested, this,
            [this](double fraction) { picAudition_Seek(fraction); });

    PlayerList list;
    list.selectedCount = [this] { return GetFile1SelCount(); };
    list.nextSelected = [this](int after) { return GetFile1NextSelected(after); };
    list.previousSelected = [this](int before) {
        for (int row = std::min(before, File1->ListCount()) - 1; row >= 0; --row)
            if (File1->selectionModel()->isRowSelected(row))
                return row;
        return -1;
    };
    list.path = [this](int row) { return GetFullFilename(row); };
    list.markHeard = [this](const QString& f, int row) {
        if (GetFullFilename(row) != f)
            row = -1;
        for (int i = 0; row < 0 && i < File1->ListCount(); ++i)
            if (GetFullFilename(i) == f)
                row = i;
        ListModel(*File1).markHeard(row);
    };
    player_ = std::make_unique<FilePlayer>(
        media(), dialogs(), [this]() -> Analyzer& { return analyzer(); }, std::move(list));
    connect(player_.get(), &FilePlayer::opening, this, [this](const QString& f) {
        setWindowTitle(FileTitleOf(f) + QStringLiteral(" - Sonivane"));
    });
    connect(player_.get(), &FilePlayer::opened, this, [this] { Timer1->start(); });
    connect(player_.get(), &FilePlayer::nothingPlaying, this,
            [this] { setWindowTitle(QStringLiteral("Sonivane")); });

    QString cache = services_.cacheFolder;
    if (cache.isEmpty())
        cache = JoinPath(services_.appFolder, QStringLiteral("cache"));
    QString state = services_.stateFolder;
    if (state.isEmpty())
        state = JoinPath(services_.appFolder, QStringLiteral("state"));
    AuditionList shown;
    shown.folder = [this] { return File1->Path(); };
    shown.names = [this]() -> const QStringList& { return ListModel(*File1).names(); };
    shown.firstSelected = [this] { return GetFile1FirstSelected(); };
    shown.refreshHeard = [this] { ListModel(*File1).refreshHeard(); };
    shown.mayAnalyse = [this] { return !isVisible() || painted_; };
    audition_ = std::make_unique<Audition>(*picAudition, *player_, toNative(cache).toStdString(),
                                           toNative(state).toStdString(), std::move(shown));

    FileListModel& model = ListModel(*File1);
    model.setHeardLookup([this](const QString& name) {
        return analyzer().WasHeard(toNative(GetFullFilenameByFilename(name)).toStdString());
    });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        if (audition_)
            audition_->AnalyseFolder();
    });
}

Analyzer& frmMain::analyzer() {
    return audition_->analyzer();
}

void frmMain::File1_Click() {
    if (SuppressClick)
        return;
    player_->PlaySelected();
}

void frmMain::cmdPlay_Click() {
    HScroll1->setValue(0);
    if (!player_->Play())
        File1_Click();
}

void frmMain::cmdPause_Click() {
    player_->TogglePause();
}

void frmMain::cmdStop_Click() {
    player_->Stop();
}

void frmMain::TransportMouseUp() {
    File1->setFocus();
}

void frmMain::EndOfTrack() {
    Timer1->stop();
    player_->PlayNext();
}

void frmMain::Timer1_Timer() {
    if (input().LeftButtonHeld())
        return;
    const std::int32_t position = StatusValue(*player_, "Position");
    const std::int32_t length = StatusValue(*player_, "Length");
    lblGesamt->setText(TimeText(length));
    lblAkt->setText(TimeText(position));
    float fraction = 0;
    // A position with no length counts as the start, not as a division by zero.
    if (position > 0 && length > 0)
        fraction = float(position) / float(length);
    SetProgressValue(fraction);
    // Nothing starts to play inside a file operation; a later tick finds the end again.
    // Pause or Stop pressed after the last frame but before this tick (the channel had
    // nothing left to halt) holds the play-through there: Pause pressed again goes on to
    // the next file, Play after Stop plays this one from its start, as always.
    if (fraction == 1.0f && !OperationRunning() && State() != PlaybackState::Paused &&
        State() != PlaybackState::Stopped)
        EndOfTrack();
}

void frmMain::SetProgressValue(float v) {
    // Above 1 the scroll value would overflow its 16 bits.
    v = std::clamp(v, 0.0f, 1.0f);
    picProgress->resize(CInt(double(picBase->width()) * v), picProgress->height());
    UpdatingScroll = true;
    HScroll1->setValue(CInt16(32767.0 * double(v)));
    UpdatingScroll = false;
    const QString percent = QString::number(std::int64_t(std::floor(double(v) * 100 + 0.5))) + u'%';
    lblProgressValue[0]->setText(percent);
    lblProgressValue[1]->setText(percent);
}

void frmMain::SeekToScrollPos() {
    if (UpdatingScroll)
        return;
    if (State() != PlaybackState::Idle)
        Timer1->start(); // the next tick comes a full interval after the seek
    // Every move of the scroll bar seeks, also back to where the last seek went: playback
    // has gone on since. The bar only tells of a change, so a bar left where it stood (the
    // Play button at 0) does not seek.
    const std::int32_t value = HScroll1->value();
    LastSeekValue = value;
    const std::int32_t length = StatusValue(*player_, "Length");
    const std::int32_t target = CInt(double(length) * double(float(value) / 32767.0f));
    if (State() == PlaybackState::Idle)
        File1_Click();
    player_->SeekTo(target);
    lblAkt->setText(TimeText(target));
    lblAkt->repaint();
}

void frmMain::ProgressStripSetup() {
    picProgress->setGeometry(0, 0, 0, picBase->height());
    for (QLabel* l : lblProgressValue)
        l->setGeometry(0, 1, picBase->width(), picBase->height());
}

void frmMain::picAudition_Seek(double fraction) {
    const std::int32_t value = CInt(32767.0 * std::clamp(fraction, 0.0, 1.0));
    const bool wasIdle = State() == PlaybackState::Idle;
    // The same as a move of the scroll bar; a click where the bar already stands seeks too.
    if (HScroll1->value() != value)
        HScroll1->setValue(value);
    else
        SeekToScrollPos();
    // A seek that starts the file goes to its start (the length is asked before the
    // open); a click on the overview means its place, so it seeks again once open.
    if (wasIdle && State() != PlaybackState::Idle)
        SeekToScrollPos();
}

void frmMain::CreateMatchLoudness() {
    chkMatchLoudness = new QCheckBox(QStringLiteral("&Match loudness"), picAudition);
    // Alt+M and the mouse toggle it; it never takes the focus, so the file list keeps its
    // type-ahead and the keys go on acting on the files.
    chkMatchLoudness->setFocusPolicy(Qt::NoFocus);
    chkMatchLoudness->setToolTip(
        QStringLiteral("Plays every file at the same loudness, from the next file on"));
    connect(chkMatchLoudness, &QCheckBox::clicked, this, [this] { chkMatchLoudness_Click(); });
    picAudition->FactsRow()->addWidget(chkMatchLoudness); // beside the facts line
}

void frmMain::chkMatchLoudness_Click() {
    player_->Loudness().Choose(chkMatchLoudness->isChecked());
    SettingsChanged();
}

void frmMain::ReadLoudnessSettings(const ProfileFile& file, const QString& section) {
    player_->Loudness().ReadSettings(file, section);
    chkMatchLoudness->setChecked(player_->Loudness().On());
}

void frmMain::SaveLoudnessSettings(ProfileFile& file, const QString& section) {
    player_->Loudness().SaveSettings(file, section);
}

std::uint32_t frmMain::Mci(const std::string& command, std::string* answer,
                           std::size_t answerSize) {
    return player_->Mci(command, answer, answerSize);
}

} // namespace sonivane
