// "Match loudness": the choice, its two settings, and the gain chosen for each file opened.
#include "loudness/MatchLoudness.h"

#include "analysis/Analyzer.h"
#include "loudness/StartLoudness.h"
#include "platform/files/NativePath.h"
#include "platform/log/LogCategories.h"
#include "platform/media/MediaChannel.h"
#include "platform/profile/ProfileFile.h"

#include <sys/stat.h>

namespace sonivane {
namespace {

const QString kMatchKey = QStringLiteral("MatchLoudness");
const QString kTargetKey = QStringLiteral("LoudnessTarget");

// A file not yet analysed is measured over this much of its start, as its open decodes
// it: the whole of a short file, a quick estimate of a long one. A few milliseconds on a
// local disk; on a slow file system the open stops decoding at the budget, so the click
// still sounds soon.
constexpr double kStartSeconds = 3.0;
constexpr std::chrono::milliseconds kStartBudget{15};

} // namespace

void MatchLoudness::Choose(bool on) {
    on_ = on;
    changed_ = true;
}

// The rule's input comes from the file's analysis when it is done and was made of the
// very file that opens: a take still being recorded, or a file replaced since, has
// another key. Otherwise the open measures the start it decodes for playing anyway: the
// whole of a short file, else its first seconds, which may turn it down but not raise it;
// the channel's side thread takes half of the decoding and of the measure. The analysis
// does the file next, so that its next play has the exact figure. With matching on there
// is always a gain stage, at 0 dB where nothing is to change, since it is what keeps
// every sample at or under the ceiling whatever the figures said.
void MatchLoudness::SetGainFor(MediaChannel& media, Analyzer& analyzer, const QString& f) {
    gainText_.clear();
    if (!on_) {
        media.SetNextFileGain(std::nullopt);
        return;
    }
    const std::string native = toNative(f).toStdString(); // as the analysis names it
    const double target = target_;
    FileKey analysedKey;
    std::optional<LoudnessFigures> analysed = Analysed(analyzer, native, &analysedKey);
    media.SetNextFileGainFromStart(
        kStartSeconds, kStartBudget,
        [this, target](const MediaChannel::DecodedStart& s) -> std::optional<double> {
            const std::optional<StartLoudness> start =
                MeasureDecodedStart(s.samples, s.frames, s.rate, s.channels, s.wholeFile, s.side);
            if (!start)
                return 0.0; // a format the meter cannot take: as it is, under the ceiling
            const MatchGain gain = GainToTarget(start->figures, target, start->wholeFile);
            gainText_ = QString::fromStdString(gain.Label());
            return gain.db;
        },
        [this, target, native, analysed = std::move(analysed),
         analysedKey = std::move(analysedKey)](const struct stat& opened) -> std::optional<double> {
            if (!analysed || !(analysedKey == FileKeyOf(opened, native)))
                return std::nullopt; // not the file analysed: measured
            const MatchGain gain = GainToTarget(*analysed, target);
            gainText_ = QString::fromStdString(gain.Label());
            return gain.db;
        });
}

std::optional<LoudnessFigures>
MatchLoudness::Analysed(Analyzer& analyzer, const std::string& nativePath, FileKey* madeOf) {
    // A long file's overview comes before its loudness.
    const std::shared_ptr<const Analysis> analysis = analyzer.Find(nativePath, madeOf);
    if (!analysis || !analysis->loudness.measured)
        return std::nullopt;
    return analysis->loudness;
}

// "1" on, "0" off; anything else gives the default, off. The target is a number of LUFS
// within its bounds, else the default. Neither is written back unless changed here.
void MatchLoudness::ReadSettings(const ProfileFile& file, const QString& section) {
    const QString match = file.Value(section, kMatchKey).trimmed();
    on_ = match == QStringLiteral("1");
    bool ok = false;
    const double target = file.Value(section, kTargetKey).trimmed().toDouble(&ok);
    target_ = ok && target >= kLowestLoudnessTarget && target <= kHighestLoudnessTarget
                  ? target
                  : kDefaultLoudnessTarget;
}

// Only a state the user chose is written, as the pattern is: a file never gains the key
// by being saved, and a hand-written value stays until the check box is clicked.
void MatchLoudness::SaveSettings(ProfileFile& file, const QString& section) const {
    if (!changed_)
        return;
    const QString value = on_ ? QStringLiteral("1") : QStringLiteral("0");
    if (const Result<ProfileError> set = file.SetValue(section, kMatchKey, value); !set)
        qCWarning(lcSettings, "setting not saved to %s", qUtf8Printable(set.message()));
}

} // namespace sonivane
