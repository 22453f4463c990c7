#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace sonivane {

class Analyzer;
class AuditionStrip;
class FilePlayer;

// The file list as the strip and the analysis see it. Set by the window that shows the
// list; called on the window's thread only.
struct AuditionList {
    std::function<QString()> folder;           // the folder shown
    std::function<const QStringList&()> names; // its files, in list order
    std::function<int()> firstSelected;        // -1 for none
    std::function<void()> refreshHeard;        // heard marks may have changed
    std::function<bool()> mayAnalyse;          // false while the window is not yet drawn
};

// The strip below the window: the overview and facts of the file on show, its playhead,
// the heard marks found by the analysis, and the order in which the listed files are
// analysed. It owns the analysis. Everything here runs on the window's thread except
// where a declaration says otherwise.
class Audition : public QObject {
    Q_OBJECT

public:
    // cacheFolder: where the analyses are kept; stateFolder: where the heard marks are
    // kept; both as native bytes.
    Audition(AuditionStrip& strip, FilePlayer& player, std::string cacheFolder,
             std::string stateFolder, AuditionList list, QObject* parent = nullptr);
    ~Audition() override;

    // The analysis, started on first use.
    Analyzer& analyzer();
    // The file on show: the one playing or last opened; empty for none.
    const QString& File() const { return file_; }
    // Moves the playhead, one column at a time, while a file plays.
    QTimer* PlayheadTimer() const { return playheadTimer_; }

    // Shows f (`native`: its bytes) in the strip; `sounded`: it plays.
    void Show(const QString& f, const std::string& native, bool sounded);
    // No file is open: an empty strip.
    void ShowNothing();
    // Hands the analysis the shown folder's files in list order, each time it is read.
    void AnalyseFolder();
    // Puts the playhead where the sound is, and plans its next move.
    void MovePlayhead();
    // The window closes: nothing moves or is analysed any more.
    void Stop();

private:
    void AnalysisReady(const std::string& nativePath); // queued from an analysis thread
    void AnalyseTimer_Timer();
    void SoundMoved();

    AuditionStrip& strip_;
    FilePlayer& player_;
    std::string cacheFolder_;
    std::string stateFolder_;
    AuditionList list_;
    QString file_;
    std::string native_; // file_ as native bytes
    QTimer* playheadTimer_ = nullptr;
    QTimer* analyseTimer_ = nullptr; // hands the listed files to the analysis
    QString handedFolder_;           // the folder last handed to it
    bool heardPending_ = false;      // a refresh of the list's heard marks is queued
    bool stopped_ = false;
    std::unique_ptr<Analyzer> analyzer_;
};

} // namespace sonivane
