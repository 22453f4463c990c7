// The audition strip below the designed window: the overview and facts of the file that
// plays, its playhead, seeking by a click on the overview, the heard marks in the file
// list, and the order in which the folder's files are analysed.
#include "analysis/Analyzer.h"
#include "audition/AuditionStrip.h"
#include "audition/FactsLine.h"
#include "audition/FactsText.h"
#include "audition/OverviewView.h"
#include "common/Conversions.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"

#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace sonivane {

namespace {

constexpr int kStripTwips = 1350; // 90 pixels at 96 dpi
// New heard marks found by the analysis reach the list at most this often.
constexpr int kHeardRefreshMs = 250;
// The same folder read again goes to the analysis once the list has rested this long.
constexpr int kSameFolderPauseMs = 1500;

FileListModel& ListModel(FileList& list) {
    return *static_cast<FileListModel*>(list.model());
}

// The time between two frames of the screen the widget is on.
int FrameMs(const QWidget& w) {
    const QScreen* screen = w.screen();
    double hz = screen ? screen->refreshRate() : 60.0;
    if (!(hz >= 1.0))
        hz = 60.0;
    return std::max(1, int(std::ceil(1000.0 / hz)));
}

std::int64_t StatusMs(frmMain& w, const char* item) {
    std::string answer;
    if (w.Mci(std::string("status voice1 ") + item, &answer, 100) != 0)
        return -1;
    return std::int64_t(LeadingNumber(QString::fromStdString(answer)));
}

// The analysis of the strip's file; its name alone while there is none, and that it
// cannot be read once the analysis has given up on it. First the gain "Match loudness"
// gave it, if any.
void ShowAnalysis(AuditionStrip& strip, const QString& file, Analyzer& analyzer,
                  const std::string& nativePath, const QString& gain) {
    const QString prefix =
        gain.isEmpty() ? QString() : QStringLiteral("gain ") + gain + QStringLiteral(" \u00b7 ");
    const std::shared_ptr<const Analysis> analysis = analyzer.Find(nativePath);
    if (!analysis) {
        strip.Overview()->SetOverview(nullptr);
        const QString name = prefix + displayName(BaseName(file));
        strip.Facts()->SetText(analyzer.HasFailed(nativePath)
                                   ? name + QStringLiteral(" \u00b7 cannot be read as sound")
                                   : name);
        return;
    }
    strip.Overview()->SetOverview(std::shared_ptr<const Overview>(analysis, &analysis->overview));
    strip.Facts()->SetText(prefix + FactsText(analysis->facts, &analysis->loudness));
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
    PlayheadTimer = new QTimer(this);
    PlayheadTimer->setSingleShot(true);
    PlayheadTimer->setTimerType(Qt::PreciseTimer);
    connect(PlayheadTimer, &QTimer::timeout, this, [this] { PlayheadTimer_Timer(); });

    FileListModel& model = ListModel(*File1);
    model.setHeardLookup([this](const QString& name) {
        return analyzer().WasHeard(toNative(GetFullFilenameByFilename(name)).toStdString());
    });
    analyseTimer_ = new QTimer(this);
    analyseTimer_->setSingleShot(true);
    connect(analyseTimer_, &QTimer::timeout, this, [this] { AnalyseTimer_Timer(); });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { AnalyseFolder(); });
}

Analyzer& frmMain::analyzer() {
    if (!analyzer_) {
        QString folder = services_.cacheFolder;
        if (folder.isEmpty())
            folder = JoinPath(services_.appFolder, QStringLiteral("cache"));
        // Called on an analysis thread; the window takes it up on its own.
        analyzer_ = std::make_unique<Analyzer>(
            toNative(folder).toStdString(),
            toNative(services_.stateFolder.isEmpty() ? JoinPath(services_.appFolder, "state")
                                                     : services_.stateFolder)
                .toStdString(),
            [this](const std::string& path) {
                QMetaObject::invokeMethod(
                    this, [this, path] { AnalysisReady(path); }, Qt::QueuedConnection);
            });
    }
    return *analyzer_;
}

void frmMain::ShowInStrip(const QString& f, bool sounded) {
    AuditionFile = f;
    auditionNative_ = toNative(f).toStdString();
    Analyzer& a = analyzer();
    // The playing file first, then the files below it: those are heard next.
    a.Prefer(auditionNative_);
    if (sounded) {
        a.MarkHeard(auditionNative_);
        int row = GetFullFilename(CurrentIndex) == f ? CurrentIndex : -1;
        for (int i = 0; row < 0 && i < File1->ListCount(); ++i)
            if (GetFullFilename(i) == f)
                row = i;
        ListModel(*File1).markHeard(row);
    }
    ShowAnalysis(*picAudition, f, a, auditionNative_, LoudnessGainText);
    if (!sounded)
        picAudition->Overview()->SetPosition(0, -1);
}

void frmMain::ShowNothingPlaying() {
    setWindowTitle(QStringLiteral("Sonivane"));
    AuditionFile.clear();
    auditionNative_.clear();
    LoudnessGainText.clear();
    picAudition->Overview()->SetOverview(nullptr);
    picAudition->Overview()->SetPosition(0, -1);
    picAudition->Facts()->SetText(QString());
}

void frmMain::AnalysisReady(const std::string& nativePath) {
    if (unloaded_)
        return;
    if (nativePath == auditionNative_)
        ShowAnalysis(*picAudition, AuditionFile, analyzer(), nativePath, LoudnessGainText);
    // Marks of earlier sessions come to light as the folder is read.
    if (!heardPending_) {
        heardPending_ = true;
        QTimer::singleShot(kHeardRefreshMs, this, [this] {
            heardPending_ = false;
            ListModel(*File1).refreshHeard();
        });
    }
}

void frmMain::picAudition_Seek(double fraction) {
    const std::int32_t value = CInt(32767.0 * std::clamp(fraction, 0.0, 1.0));
    const bool wasIdle = PlayState == PlaybackState::Idle;
    // The same as a move of the scroll bar; a click where the bar already stands seeks too.
    if (HScroll1->value() != value)
        HScroll1->setValue(value);
    else
        SeekToScrollPos();
    // A seek that starts the file goes to its start (the length is asked before the
    // open); a click on the overview means its place, so it seeks again once open.
    if (wasIdle && PlayState != PlaybackState::Idle)
        SeekToScrollPos();
}

void frmMain::PlaybackChanged() {
    if (!unloaded_ && PlayheadTimer)
        PlayheadTimer->start(0);
}

void frmMain::PlayheadTimer_Timer() {
    if (unloaded_)
        return;
    const std::int64_t position = StatusMs(*this, "position");
    const std::int64_t length = StatusMs(*this, "length");
    // Nothing open (closed for a move, say): the playhead stays where it was heard last.
    if (position < 0 || length < 0)
        return;
    OverviewView* view = picAudition->Overview();
    view->SetPosition(position, length);
    // The next look comes when the playhead reaches its next column, at most once a frame.
    if (PlayState == PlaybackState::Playing && position < length)
        PlayheadTimer->start(int(std::max<std::int64_t>(
            FrameMs(*view), OverviewView::MsToNextColumn(position, length, view->width()))));
}

void frmMain::AnalyseFolder() {
    if (unloaded_)
        return;
    // A folder just opened goes to the analysis once the list is drawn. The same folder
    // read again (after each move while the user sorts) goes once the user pauses:
    // handing over a folder of 100,000 files takes the window's thread most of 0.1 s.
    analyseTimer_->start(File1->Path() == handedFolder_ ? kSameFolderPauseMs : 0);
}

void frmMain::AnalyseTimer_Timer() {
    // A window on its way to the screen paints first: the analysis threads would slow
    // its start (its first paint starts them).
    if (unloaded_ || (isVisible() && !painted_))
        return;
    handedFolder_ = File1->Path();
    QString folder = handedFolder_;
    AddTrailingSeparator(folder);
    const std::string prefix = toNative(folder).toStdString();
    const QStringList& names = ListModel(*File1).names();
    std::vector<std::string> paths;
    paths.reserve(size_t(names.size()));
    for (const QString& name : names)
        paths.push_back(prefix + toNative(name).toStdString());
    // What the analysis knows of files that stay it keeps; the file that plays goes first.
    analyzer().SetFolder(std::move(paths), GetFile1FirstSelected());
    if (!auditionNative_.empty() && PlayState == PlaybackState::Playing)
        analyzer().Prefer(auditionNative_);
}

void frmMain::StopAnalysis() {
    PlayheadTimer->stop();
    analyseTimer_->stop();
    if (analyzer_)
        analyzer_->Stop();
}

} // namespace sonivane
