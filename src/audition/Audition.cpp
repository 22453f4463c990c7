// The audition strip below the window: the overview and facts of the file that plays,
// its playhead, the heard marks in the file list, and the order in which the folder's
// files are analysed.
#include "audition/Audition.h"

#include "analysis/Analyzer.h"
#include "audition/AuditionStrip.h"
#include "audition/FactsLine.h"
#include "audition/FactsText.h"
#include "audition/OverviewView.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "playback/FilePlayer.h"

#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace sonivane {

namespace {

// New heard marks found by the analysis reach the list at most this often.
constexpr int kHeardRefreshMs = 250;
// The same folder read again goes to the analysis once the list has rested this long.
constexpr int kSameFolderPauseMs = 1500;

// The time between two frames of the screen the widget is on.
int FrameMs(const QWidget& w) {
    const QScreen* screen = w.screen();
    double hz = screen ? screen->refreshRate() : 60.0;
    if (!(hz >= 1.0))
        hz = 60.0;
    return std::max(1, int(std::ceil(1000.0 / hz)));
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

Audition::Audition(AuditionStrip& strip, FilePlayer& player, std::string cacheFolder,
                   std::string stateFolder, AuditionList list, QObject* parent)
    : QObject(parent), strip_(strip), player_(player), cacheFolder_(std::move(cacheFolder)),
      stateFolder_(std::move(stateFolder)), list_(std::move(list)) {
    playheadTimer_ = new QTimer(this);
    playheadTimer_->setSingleShot(true);
    playheadTimer_->setTimerType(Qt::PreciseTimer);
    connect(playheadTimer_, &QTimer::timeout, this, [this] { MovePlayhead(); });
    analyseTimer_ = new QTimer(this);
    analyseTimer_->setSingleShot(true);
    connect(analyseTimer_, &QTimer::timeout, this, [this] { AnalyseTimer_Timer(); });
    connect(&player_, &FilePlayer::shown, this, &Audition::Show);
    connect(&player_, &FilePlayer::nothingPlaying, this, &Audition::ShowNothing);
    connect(&player_, &FilePlayer::soundMoved, this, &Audition::SoundMoved);
}

Audition::~Audition() = default;

Analyzer& Audition::analyzer() {
    if (!analyzer_) {
        // Called on an analysis thread; taken up on the window's.
        analyzer_ =
            std::make_unique<Analyzer>(cacheFolder_, stateFolder_, [this](const std::string& path) {
                QMetaObject::invokeMethod(
                    this, [this, path] { AnalysisReady(path); }, Qt::QueuedConnection);
            });
    }
    return *analyzer_;
}

void Audition::Show(const QString& f, const std::string& native, bool sounded) {
    file_ = f;
    native_ = native;
    ShowAnalysis(strip_, f, analyzer(), native_, player_.Loudness().GainText());
    if (!sounded)
        strip_.Overview()->SetPosition(0, -1);
}

void Audition::ShowNothing() {
    file_.clear();
    native_.clear();
    strip_.Overview()->SetOverview(nullptr);
    strip_.Overview()->SetPosition(0, -1);
    strip_.Facts()->SetText(QString());
}

void Audition::AnalysisReady(const std::string& nativePath) {
    if (stopped_)
        return;
    if (nativePath == native_)
        ShowAnalysis(strip_, file_, analyzer(), nativePath, player_.Loudness().GainText());
    // Marks of earlier sessions come to light as the folder is read.
    if (!heardPending_) {
        heardPending_ = true;
        QTimer::singleShot(kHeardRefreshMs, this, [this] {
            heardPending_ = false;
            list_.refreshHeard();
        });
    }
}

void Audition::SoundMoved() {
    if (!stopped_)
        playheadTimer_->start(0);
}

void Audition::MovePlayhead() {
    if (stopped_)
        return;
    const std::optional<double> position = player_.Status("position");
    const std::optional<double> length = player_.Status("length");
    // Nothing open (closed for a move, say): the playhead stays where it was heard last.
    if (!position || !length)
        return;
    const auto positionMs = std::int64_t(*position);
    const auto lengthMs = std::int64_t(*length);
    OverviewView* view = strip_.Overview();
    view->SetPosition(positionMs, lengthMs);
    // The next look comes when the playhead reaches its next column, at most once a frame.
    if (player_.State() == PlaybackState::Playing && positionMs < lengthMs)
        playheadTimer_->start(int(std::max<std::int64_t>(
            FrameMs(*view), OverviewView::MsToNextColumn(positionMs, lengthMs, view->width()))));
}

void Audition::AnalyseFolder() {
    if (stopped_)
        return;
    // A folder just opened goes to the analysis once the list is drawn. The same folder
    // read again (after each move while the user sorts) goes once the user pauses:
    // handing over a folder of 100,000 files takes the window's thread most of 0.1 s.
    analyseTimer_->start(list_.folder() == handedFolder_ ? kSameFolderPauseMs : 0);
}

void Audition::AnalyseTimer_Timer() {
    // A window on its way to the screen paints first: the analysis threads would slow
    // its start (its first paint starts them).
    if (stopped_ || !list_.mayAnalyse())
        return;
    handedFolder_ = list_.folder();
    QString folder = handedFolder_;
    AddTrailingSeparator(folder);
    const std::string prefix = toNative(folder).toStdString();
    const QStringList& names = list_.names();
    std::vector<std::string> paths;
    paths.reserve(size_t(names.size()));
    for (const QString& name : names)
        paths.push_back(prefix + toNative(name).toStdString());
    // What the analysis knows of files that stay it keeps; the file that plays goes first.
    analyzer().SetFolder(std::move(paths), list_.firstSelected());
    if (!native_.empty() && player_.State() == PlaybackState::Playing)
        analyzer().Prefer(native_);
}

void Audition::Stop() {
    stopped_ = true;
    playheadTimer_->stop();
    analyseTimer_->stop();
    if (analyzer_)
        analyzer_->Stop();
}

} // namespace sonivane
