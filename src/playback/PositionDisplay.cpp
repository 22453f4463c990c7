// The once-a-second position display, the progress strip and seeking by the scroll bar.
#include "common/Conversions.h"
#include "main_window/frmMain.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace sonivane {

namespace {

std::int32_t statusValue(frmMain& w, const char* item) {
    std::string answer;
    if (w.Mci(std::string("status voice1 ") + item, &answer, 100) != 0)
        return 0;
    return CInt(LeadingNumber(QString::fromStdString(answer)));
}

} // namespace

void frmMain::Timer1_Timer() {
    if (input().LeftButtonHeld())
        return;
    const std::int32_t position = statusValue(*this, "Position");
    const std::int32_t length = statusValue(*this, "Length");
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
    if (fraction == 1.0f && !OperationRunning() && PlayState != PlaybackState::Paused &&
        PlayState != PlaybackState::Stopped)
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
    if (PlayState != PlaybackState::Idle)
        Timer1->start(); // the next tick comes a full interval after the seek
    // Every move of the scroll bar seeks, also back to where the last seek went: playback
    // has gone on since. The bar only tells of a change, so a bar left where it stood (the
    // Play button at 0) does not seek.
    const std::int32_t value = HScroll1->value();
    LastSeekValue = value;
    const std::int32_t length = statusValue(*this, "Length");
    const std::int32_t target = CInt(double(length) * double(float(value) / 32767.0f));
    if (PlayState == PlaybackState::Idle)
        File1_Click();
    if (PlayState != PlaybackState::Idle && Mci("play voice1") == 0)
        PlayState = PlaybackState::Playing;
    std::string answer;
    Mci("seek voice1 to " + std::to_string(target), &answer, 100);
    Mci("play voice1");
    lblAkt->setText(TimeText(target));
    lblAkt->repaint();
}

void frmMain::ProgressStripSetup() {
    picProgress->setGeometry(0, 0, 0, picBase->height());
    for (QLabel* l : lblProgressValue)
        l->setGeometry(0, 1, picBase->width(), picBase->height());
}

} // namespace sonivane
