// The media layer's Qt-free log hook and its bridge into the sonivane.media category.
#include "platform/media/MediaLog.h"
#include "platform/log/QtMediaLog.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

using namespace sonivane;

namespace {

// Messages of sonivane.* categories while it lives, as "category|type|text".
class Captured {
public:
    // Installs Handler as Qt's message handler for as long as this object lives, and keeps the
    // handler it replaced so the destructor can put it back.
    Captured() { previous_ = qInstallMessageHandler(&Captured::Handler); }
    ~Captured() {
        qInstallMessageHandler(previous_);
        // An empty rule set undoes any rule a test turned on, such as sonivane.*.debug=true, so it
        // does not outlast the capture.
        QLoggingCategory::setFilterRules(QString());
    }
    // A function-local static because Handler is a plain function with no object to write to; the
    // list outlives each Captured, so a test clears it before use.
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }

private:
    // Only categories whose name starts with "sonivane." are kept, and nothing is passed on to
    // previous_; types other than warning and debug are marked '?'.
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (QByteArray(context.category).startsWith("sonivane."))
            Lines().append(QString::fromLatin1(context.category) + u'|' +
                           (type == QtWarningMsg ? u'W'
                            : type == QtDebugMsg ? u'D'
                                                 : u'?') +
                           u'|' + text);
    }
    QtMessageHandler previous_ = nullptr;
};

} // namespace

TEST(MediaLog, WarningsReachTheMediaCategoryDebugOnlyWhenSwitchedOn) {
    Captured captured;
    // Drops whatever an earlier capture left in the shared list.
    Captured::Lines().clear();
    // Without a sink the media layer's calls do nothing.
    MediaLogWarning("before any sink");
    EXPECT_FALSE(MediaLogWants(MediaLogLevel::Warning));

    // With no sink installed, MediaLogWants says no and the warning before this point never
    // reaches Qt.
    QtMediaLog sink;
    {
        // Removing the sink at the closing brace is what keeps "after the sink is gone" out of the
        // expected lines.
        const InstallMediaLog install(sink);
        EXPECT_TRUE(MediaLogWants(MediaLogLevel::Warning));
        EXPECT_FALSE(MediaLogWants(MediaLogLevel::Debug));
        MediaLogWarning("cannot open the sound device: Connection refused");
        MediaLogDebug("hidden by default");
        // From another thread, as the playback thread logs.
        std::thread([] { MediaLogWarning("from the playback thread"); }).join();
        // Debug is off until this rule, which is why "hidden by default" is missing from the
        // expected lines and "period 1024 frames" is present.
        QLoggingCategory::setFilterRules(QStringLiteral("sonivane.*.debug=true"));
        EXPECT_TRUE(MediaLogWants(MediaLogLevel::Debug));
        MediaLogDebug("period 1024 frames");
        // A name that is not UTF-8 does not break the line.
        MediaLogWarning(std::string("cannot decode caf\xe9.wav"));
    }
    MediaLogWarning("after the sink is gone");

    // Four lines in call order; the text byte that is not UTF-8 arrives as U+FFFD.
    const QStringList expected = {
        "sonivane.media|W|cannot open the sound device: Connection refused",
        "sonivane.media|W|from the playback thread",
        "sonivane.media|D|period 1024 frames",
        "sonivane.media|W|cannot decode caf\uFFFD.wav",
    };
    // Printing the joined lines shows the whole capture when the lists differ.
    EXPECT_EQ(Captured::Lines(), expected) << Captured::Lines().join(u'\n').toStdString();
}

TEST(MediaLog, TheCategoriesAreNamedAndQuietByDefault) {
    for (const char* name :
         {"sonivane.media", "sonivane.files", "sonivane.mixer", "sonivane.settings"}) {
        QLoggingCategory category(name);
        // Each category reports warnings as enabled, while the sink, like the test above, leaves
        // debug off.
        EXPECT_TRUE(category.isWarningEnabled()) << name;
    }
    QtMediaLog sink;
    EXPECT_TRUE(sink.Enabled(MediaLogLevel::Warning));
    EXPECT_FALSE(sink.Enabled(MediaLogLevel::Debug));
}
