// The services main() hands the window: all there, and the real ones.
#include "app/DesktopServices.h"
#include "platform/desktop/QtDialogs.h"
#include "platform/log/LogCategories.h"
#include "settings/SettingsLocation.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace sonivane;

namespace {

// Collects the warnings of one logging category while it lives.
class LogCapture {
public:
    explicit LogCapture(const char* category) : category_(category) {
        current_ = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    QStringList warnings;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_ && type == QtWarningMsg && context.category &&
            qstrcmp(context.category, current_->category_) == 0)
            current_->warnings.append(text);
        else if (current_)
            current_->previous_(type, context, text);
    }
    static inline LogCapture* current_ = nullptr;
    const char* category_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace

// The window runs on exactly what main() gets; the home-page label reaches the desktop's
// browser, which the offscreen platform does not have: a warning that names the address.
TEST(DesktopServices, TheWindowRunsOnTheAssembledServices) {
    DesktopServices desktop = AssembleDesktopServices();
    frmMainServices& s = desktop.services;
    ASSERT_TRUE(s.media && s.dialogs && s.volumes && s.input && s.links);
    EXPECT_EQ(static_cast<Dialogs*>(desktop.dialogs), s.dialogs.get());
    EXPECT_EQ(s.appFolder, QCoreApplication::applicationDirPath());
    EXPECT_EQ(s.settingsFile, SettingsFile(s.appFolder));

    QTemporaryDir settings; // the test keeps the user's settings file out of it
    s.settingsFile = settings.filePath(QStringLiteral("Sonivane.ini"));
    frmMain window(std::move(s));
    desktop.dialogs->setMainWindow(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    LogCapture log("sonivane.app");
    QTest::mouseClick(window.lblHomepage, Qt::LeftButton);
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings.front().contains(QStringLiteral("http://sonivane.example.org")))
        << log.warnings.front().toStdString();
    window.close();
}
