#pragma once

#include "analysis/FileKey.h"
#include "loudness/LoudnessGain.h"

#include <QString>
#include <optional>
#include <string>

namespace sonivane {

class Analyzer;
class MediaChannel;
class ProfileFile;

// "Match loudness": every file plays at one loudness, with a gain fixed before its first
// sample. Holds the choice, its target and the gain the file last opened got; window's
// thread only (the channel calls the gain's choosers during the open it waits for).
class MatchLoudness {
public:
    bool On() const { return on_; }
    // The user switched it; from then on the choice is saved.
    void Choose(bool on);
    double Target() const { return target_; }
    // The gain the file last opened got ("+4.2 dB"), or empty.
    const QString& GainText() const { return gainText_; }
    void ClearGainText() { gainText_.clear(); }

    // Hands `media` the gain for f's open, kept until its close: none when matching is
    // off; from its analysis when the file that opens is the one analysed, or else from
    // its start as the open decodes it. Sets GainText (during the open).
    void SetGainFor(MediaChannel& media, Analyzer& analyzer, const QString& f);
    // The loudness figures of the file's analysis, once they are measured; madeOf: the
    // key of the file they were measured of.
    static std::optional<LoudnessFigures>
    Analysed(Analyzer& analyzer, const std::string& nativePath, FileKey* madeOf = nullptr);

    void ReadSettings(const ProfileFile& file, const QString& section);
    void SaveSettings(ProfileFile& file, const QString& section) const;

private:
    bool on_ = false;
    bool changed_ = false;                   // the user clicked it: then saved
    double target_ = kDefaultLoudnessTarget; // LUFS
    QString gainText_;
};

} // namespace sonivane
