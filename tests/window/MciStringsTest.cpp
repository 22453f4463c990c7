// The texts the window sends to the media channel and shows of its answers.
#include "playback/MciStrings.h"
#include "common/Conversions.h"
#include "main_window/frmMain.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace sonivane;

TEST(MainWindow, StringsForTheChannel) {
    EXPECT_EQ(FileTitleOf(QStringLiteral("/music/song.mp3")), QStringLiteral("song.mp3"));
    EXPECT_EQ(FileTitleOf(QStringLiteral("song.mp3")), QStringLiteral("song.mp3"));
    // Everything from the first NUL on is dropped and leading blanks are trimmed, so "  abc\0def "
    // gives "abc".
    EXPECT_EQ(TrimAtNul(QStringLiteral("  abc") + QChar(u'\0') + QStringLiteral("def ")),
              QStringLiteral("abc"));
    // Each quote and backslash gets a backslash before it, and the whole path is wrapped in double
    // quotes.
    EXPECT_EQ(QuoteForCommand(QStringLiteral("/a \"b\" \\c.wav")), "\"/a \\\"b\\\" \\\\c.wav\"");
    EXPECT_EQ(FilePlayer::ErrorString(95), QStringLiteral("MCI Thread not ready"));
    EXPECT_EQ(FilePlayer::ErrorString(99), QStringLiteral("Timeout"));
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(CInt(2.5), 2);
    EXPECT_EQ(CInt(3.5), 4);
    // Out-of-range values clamp to the 16-bit limit.
    EXPECT_EQ(CInt16(40000.0), 32767);
}
