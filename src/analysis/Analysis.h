#pragma once

#include "analysis/AnalysisCancel.h"
#include "analysis/AnalysisResult.h"
#include "analysis/FileFacts.h"
#include "analysis/FileKey.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/Overview.h"

#include <atomic>
#include <string>

namespace sonivane {

// Everything the window shows of a file, from one read of it.
struct Analysis {
    FileFacts facts;
    Overview overview;
    LoudnessFigures loudness;

    std::size_t Bytes() const {
        return sizeof(Analysis) + overview.Bytes() + facts.format.size() +
               facts.description.size() + facts.scene.size() + facts.take.size() +
               facts.note.size() + facts.title.size() + facts.artist.size();
    }
};

// Whole: everything in one pass. OverviewFirst: the same for a short file; a long one's
// loudness is left out (loudness.measured false; its samplePeak and seconds are set),
// since the loudness costs several times the decoding and the overview must not wait for
// it: MeasureLoudness adds it in a second pass.
enum class AnalysisPass { Whole, OverviewFirst };
// Longer files are "long" for OverviewFirst.
constexpr int kLoudnessInlineSeconds = 30;

// Decodes the whole file once through our decoders: the overview, the sample peak and the
// loudness in the same pass, and the facts from its header. Runs on the caller's thread;
// cancel stops it within one read (AnalysisError::Cancelled). A file whose sound ends
// early (damage) gives what decoded. Every reader opens the file the first open found,
// and its identity (the FileKey of that descriptor, named by nativePath) is taken before
// and after the reads: when they differ (the file was written meanwhile), what was read
// belongs to no state of it and the result is AnalysisError::Changed. read: that identity.
AnalysisResult<Analysis> AnalyseFile(const std::string& nativePath, AnalysisCancel& cancel,
                                     AnalysisPass pass = AnalysisPass::Whole,
                                     FileKey* read = nullptr);
// The loudness alone, from a decode of the whole file; AnalysisError::Changed when the
// file is not `expected` (when given) or changes while it is read.
AnalysisResult<LoudnessFigures> MeasureLoudness(const std::string& nativePath,
                                                AnalysisCancel& cancel,
                                                const FileKey* expected = nullptr);
// AnalyseFile (Whole), cancelled between reads when cancel becomes true.
AnalysisResult<Analysis> AnalyseFile(const std::string& nativePath,
                                     const std::atomic<bool>& cancel);

} // namespace sonivane
