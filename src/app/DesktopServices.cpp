/*
 * Builds the window's services for a Linux desktop and fills in the folders for settings, cache
 * and state.
 */
#include "app/DesktopServices.h"

#include "platform/desktop/DesktopLinkOpener.h"
#include "platform/desktop/LiveInputState.h"
#include "platform/desktop/MountedVolumes.h"
#include "platform/desktop/QtDialogs.h"
#include "settings/SettingsLocation.h"

#include <QCoreApplication>

namespace sonivane {

DesktopServices AssembleDesktopServices() {
    DesktopServices d;
    frmMainServices& s = d.services;
    auto dialogs = std::make_unique<QtDialogs>();
    // The raw pointer is taken before ownership moves into the services, and stays valid while
    // they own the dialogs.
    d.dialogs = dialogs.get();
    s.media = std::make_unique<MediaChannel>();
    s.dialogs = std::move(dialogs);
    s.volumes = std::make_unique<MountedVolumes>();
    s.input = std::make_unique<LiveInputState>();
    s.links = std::make_unique<DesktopLinkOpener>();
    s.appFolder = QCoreApplication::applicationDirPath();
    s.settingsFile = SettingsFile(s.appFolder);
    s.cacheFolder = CacheFolder();
    s.stateFolder = StateFolder();
    return d;
}

} // namespace sonivane
