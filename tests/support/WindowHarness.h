#pragma once

#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/InputState.h"
#include "platform/LinkOpener.h"
#include "platform/VolumeList.h"
#include "platform/desktop/QtDialogs.h"
#include "support/ScriptedDialogs.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace sonivane::test {

// Stand-in for the mounted volumes, so that a test can offer a drive that cannot be read.
class ScriptedVolumes : public VolumeList {
public:
    std::vector<MountedVolume> volumes{{QStringLiteral("/"), QString()}};
    std::vector<MountedVolume> Volumes() override { return volumes; }
};

// Stand-in for the live keyboard and mouse state (the offscreen platform has none).
class ScriptedInput : public InputState {
public:
    bool shift = false;
    bool leftButton = false;
    bool otherWindowActive = false;
    bool ShiftHeld() override { return shift; }
    bool LeftButtonHeld() override { return leftButton; }
    bool OtherWindowActive(const void*) override { return otherWindowActive; }
};

// Stand-in for the browser: records the addresses instead of opening them, so that no
// test starts a browser.
class RecordingLinkOpener : public LinkOpener {
public:
    QList<QUrl> opened;
    bool fail = false; // answer as a desktop without a browser would
    Result<LinkError> Open(const QUrl& url) override {
        opened.append(url);
        if (fail)
            return Error<LinkError>{LinkError::NotOpened, QStringLiteral("no browser here")};
        return {};
    }
};

// The real window with the real media channel, with scripted dialogs and input, its
// settings file in a temporary folder, shown and active on the offscreen platform.
class WindowHarness {
public:
    enum class DialogKind { Scripted, Real };

    // Starts the window with `folder` shown in the panes (empty: the working folder).
    // `settingsFolder` is where the settings file lives (empty: a new temporary folder).
    // With DialogKind::Real the window asks through Qt's own dialogs (`dialogs` is null,
    // `qtDialogs` set), which the test must answer as a person would. `prepare` may
    // change the services before the window starts (start arguments, the settings file).
    explicit WindowHarness(const QString& folder = {}, bool show = true,
                           const QString& settingsFolder = {},
                           DialogKind dialogKind = DialogKind::Scripted,
                           const std::function<void(frmMainServices&)>& prepare = {});
    WindowHarness(const QString& folder, bool show, const QString& settingsFolder,
                  const std::function<void(frmMainServices&)>& prepare)
        : WindowHarness(folder, show, settingsFolder, DialogKind::Scripted, prepare) {}
    ~WindowHarness();

    frmMain& w() { return *window; }
    // Clicks item i of the file list, as a user would.
    void clickFile(int i, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The channel's answer to "status voice1 <item>", or -1 when it fails.
    long status(const char* item);

    QTemporaryDir appFolder;
    ScriptedDialogs* dialogs = nullptr;
    QtDialogs* qtDialogs = nullptr;
    ScriptedVolumes* volumes = nullptr;
    ScriptedInput* input = nullptr;
    RecordingLinkOpener* links = nullptr;
    std::unique_ptr<frmMain> window;
};

// The file list's names, and its selected rows, in list order.
QStringList Names(const FileList& list);
QList<int> SelectedRows(const FileList& list);

} // namespace sonivane::test
