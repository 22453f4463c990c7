#include "platform/files/FileUris.h"
#include "platform/files/NativePath.h"

#include <QSysInfo>
#include <QUrl>
#include <gtest/gtest.h>

using namespace sonivane;

// Each path becomes one URI of its native bytes, and reads back as the same path.
TEST(FileUris, NamesRoundTripAsTheirBytes) {
    const struct {
        const char* what;
        QByteArray path;
        QByteArray uri;
    } cases[] = {
        {"plain", "/m/take1.wav", "file:///m/take1.wav"},
        {"blanks", "/m/my take 1.wav", "file:///m/my%20take%201.wav"},
        {"line break", "/m/new\nline.wav", "file:///m/new%0Aline.wav"},
        {"carriage return", "/m/a\r.wav", "file:///m/a%0D.wav"},
        {"not UTF-8", "/m/caf\xe9 \xff.wav", "file:///m/caf%E9%20%FF.wav"},
        {"UTF-8", "/m/caf\xc3\xa9.wav", "file:///m/caf%C3%A9.wav"},
        {"URI syntax", "/m/100%#?;.wav", "file:///m/100%25%23%3F%3B.wav"},
        {"quotes and backslash", "/m/\"a\\b'.wav", "file:///m/%22a%5Cb%27.wav"},
        {"the root", "/", "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = fromNative(c.path);
        const QByteArray list = FileUriList({path});
        EXPECT_EQ(list, c.uri + "\r\n");
        EXPECT_EQ(LocalPathsOfUriList(list), QStringList{path});
        // Other programs read it with their URL parsers; Qt's gives the same bytes back.
        EXPECT_EQ(QUrl::fromEncoded(c.uri, QUrl::StrictMode).toEncoded(), c.uri);
    }
    // Several files: one line each, in the given order.
    const QStringList two = {fromNative("/m/b b.wav"), fromNative(QByteArray("/m/\xff.wav"))};
    EXPECT_EQ(FileUriList(two), QByteArray("file:///m/b%20b.wav\r\nfile:///m/%FF.wav\r\n"));
    EXPECT_EQ(LocalPathsOfUriList(FileUriList(two)), two);
}

// What other programs send: the local files are taken, everything else is left out.
TEST(FileUris, OnlyLocalFilesAreRead) {
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray list = "# a comment\r\n"
                            "file:///m/a.wav\r\n"
                            "file://localhost/m/b.wav\n"
                            "file://" +
                            host +
                            "/m/c.wav\n"
                            "file:/m/d%20d.wav\n"
                            "\n"
                            "file://elsewhere.example/m/e.wav\n"
                            "http://example.org/f.wav\n"
                            "smb://server/share/g.wav\n"
                            "file:///m/h%00.wav\n"
                            "file:relative.wav\n"
                            "file://\n"
                            "file:///m/i.wav?query\n"
                            "  file:///m/j.wav  \n";
    const QStringList expected = {"/m/a.wav", "/m/b.wav", "/m/c.wav", "/m/d d.wav", "/m/j.wav"};
    EXPECT_EQ(LocalPathsOfUriList(list), expected);
    EXPECT_EQ(LocalPathsOfUriList(""), QStringList());
}
