/*
 * Checks that FilePatternSuffixes turns a semicolon-separated file pattern into its list of dot
 * suffixes, falling back to .wav and .mp3 when no entry is usable.
 */
#include "main_window/FilePattern.h"
#include "support/QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace sonivane;

// What a pattern accepts: "*.ext" only, trimmed, case kept for the case-blind match.
TEST(Settings, PatternSuffixes) {
    // Each pattern goes in as Latin-1. An empty entry between ";;" is skipped, and when every
    // entry is rejected, as in the fourth case, the result is the same .wav and .mp3 pair that an
    // empty pattern gives.
    const struct {
        const char* pattern;
        QStringList suffixes;
    } cases[] = {
        {"*.wav;*.mp3;*.flac;*.ogg;*.oga;*.opus;*.aif;*.aiff;*.aifc;*.caf;*.w64;*.rf64",
         {".wav", ".mp3", ".flac", ".ogg", ".oga", ".opus", ".aif", ".aiff", ".aifc", ".caf",
          ".w64", ".rf64"}},
        {" *.FLAC ;;*.flac", {".FLAC", ".flac"}},
        {"*.tar.gz", {".tar.gz"}},
        {"*;a*;*.;*.a b;*.a/b;*.*;.wav;*.wa?", {".wav", ".mp3"}},
        {"", {".wav", ".mp3"}},
    };
    // The pattern is streamed into the failure message, so a mismatch names its case.
    for (const auto& c : cases)
        EXPECT_EQ(FilePatternSuffixes(QString::fromLatin1(c.pattern)), c.suffixes) << c.pattern;
}
