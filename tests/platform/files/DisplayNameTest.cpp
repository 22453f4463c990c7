#include "platform/files/NativePath.h"

#include <gtest/gtest.h>

using namespace sonivane;

// Display text: every byte that is not UTF-8 shows as U+FFFD, everything else as it is.
TEST(DisplayName, Table) {
    const QChar replacement(QChar::ReplacementCharacter);
    const struct {
        const char* what;
        QString path;
        QString shown;
    } cases[] = {
        {"plain", QStringLiteral("/m/take 1.wav"), QStringLiteral("/m/take 1.wav")},
        {"UTF-8", fromNative(QByteArray("/m/caf\xc3\xa9.wav")), QStringLiteral("/m/caf\u00e9.wav")},
        {"emoji", fromNative(QByteArray("\xf0\x9f\x8e\xb5")), QStringLiteral("\U0001F3B5")},
        {"latin-1 byte", fromNative(QByteArray("caf\xe9.wav")),
         QStringLiteral("caf") + replacement + QStringLiteral(".wav")},
        {"lowest and highest byte", fromNative(QByteArray("\x80-\xff")),
         QString(replacement) + u'-' + replacement},
        {"truncated sequence", fromNative(QByteArray("\xe2\x82")),
         QString(replacement) + replacement},
        // A pair whose low half lies in the escape range is a real character.
        {"pair U+10080", QString::fromUcs4(U"\U00010080"), QString::fromUcs4(U"\U00010080")},
        // A lone surrogate below the escape range is not one of ours: left alone.
        {"lone U+DC7F", QString(QChar(char16_t(0xDC7F))), QString(QChar(char16_t(0xDC7F)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(displayName(c.path), c.shown);
        EXPECT_EQ(quotedName(c.path), u'"' + c.shown + u'"');
    }
}
