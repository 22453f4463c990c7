/*
 * Checks IsPlainFileName against a table of accepted and refused new names. It also checks that
 * NotPlainFileNameText quotes a refused name as the user reads it, with a byte that is not UTF-8
 * shown as U+FFFD, and states the slash rule.
 */
#include "platform/files/FileName.h"
#include "platform/files/NativePath.h"

#include <gtest/gtest.h>

using namespace sonivane;

// The one rule for a new name that both the rename box and the rename operation apply.
TEST(FileName, PlainNameTable) {
    // Refused: empty, "." and "..", any slash, and an embedded NUL. Accepted: other dot names such
    // as "..." and ".hidden", quotes, wildcards, a backslash, a line break, and bytes that are not
    // UTF-8.
    const struct {
        QString name;
        bool plain;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("sub/take.wav"), false},
        {QStringLiteral("take.wav/"), false},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.wav"), false},
        {QStringLiteral("take.wav"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..wav"), true},
        {QStringLiteral(" blank \"quote\" back\\slash * ? alias"), true},
        {QStringLiteral("two\nlines.wav"), true},
        {fromNative(QByteArray("latin1 caf\xe9.wav")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(IsPlainFileName(c.name), c.plain);
    }
}

TEST(FileName, RefusalNamesTheNameAsTheUserReadsIt) {
    // The name holds both a slash and a byte that is not UTF-8, so the text has to show the
    // replacement character and give the slash reason.
    const QString text = NotPlainFileNameText(fromNative(QByteArray("a/\xff.wav")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("\"a/\uFFFD.wav\" is not a valid file name")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("must not contain \"/\""))) << text.toStdString();
}
