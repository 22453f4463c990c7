/*
 * Fills a combo box with the mounted volumes and maps paths to the volume that holds them. Refresh
 * re-reads list_ from the VolumeList, and DriveOf, CurrentFolder and RememberFolder all look up
 * that cached list, so their answers follow the last Refresh. refreshing_ keeps the index changes
 * that Refresh and ShowDriveOf make from raising Change. currentFolder_ remembers one folder per
 * mount point.
 */
#include "main_window/DriveList.h"

#include "platform/files/Paths.h"

namespace sonivane {

namespace {

// Matches whole path components: /mnt/a holds /mnt/a and /mnt/a/x but not /mnt/ab, while the root
// holds every absolute path.
bool holds(const QString& mountPoint, const QString& path) {
    if (mountPoint == u"/")
        return path.startsWith(u'/');
    return path == mountPoint || path.startsWith(mountPoint + u'/');
}

} // namespace

DriveList::DriveList(VolumeList& volumes, QWidget* parent) : QComboBox(parent), volumes_(volumes) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!refreshing_)
            Q_EMIT Change();
    });
    Refresh();
}

QString DriveList::Drive() const {
    return currentText();
}

bool DriveList::setDrive(const QString& text) {
    const int i = findText(text, Qt::MatchExactly);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}

void DriveList::Refresh() {
    const QString chosen = currentText();
    refreshing_ = true;
    list_ = volumes_.Volumes();
    clear();
    for (const MountedVolume& v : list_)
        addItem(v.text());
    int i = findText(chosen, Qt::MatchExactly);
    // When the previous choice is gone, falls back to the working folder's volume, then to the
    // first item.
    if (i < 0 && !list_.empty())
        i = findText(DriveOf(WorkingFolder()), Qt::MatchExactly);
    // On an empty list i stays -1, so nothing is chosen.
    setCurrentIndex(i < 0 && count() > 0 ? 0 : i);
    refreshing_ = false;
}

QString DriveList::DriveOf(const QString& path) const {
    const MountedVolume* best = nullptr;
    // The longest mount point wins: for /home/u/x with volumes at / and /home, the /home volume is
    // chosen.
    for (const MountedVolume& v : list_)
        if (holds(v.mountPoint, path) && (!best || v.mountPoint.size() > best->mountPoint.size()))
            best = &v;
    return best ? best->text() : QString();
}

QString DriveList::mountPointOfText(const QString& text) const {
    for (const MountedVolume& v : list_)
        if (v.text() == text)
            return v.mountPoint;
    return {};
}

QString DriveList::CurrentFolder(const QString& driveText) const {
    const QString mount = mountPointOfText(driveText);
    if (mount.isEmpty())
        return {};
    const auto it = currentFolder_.constFind(mount);
    if (it != currentFolder_.constEnd())
        return *it;
    const QString cwd = WorkingFolder();
    // A drive not yet remembered shows the working folder when it lies on that drive, else the
    // drive's mount point.
    return DriveOf(cwd) == driveText ? cwd : mount;
}

void DriveList::RememberFolder(const QString& folder) {
    const QString text = DriveOf(folder);
    const QString mount = mountPointOfText(text);
    // A folder whose volume is not in the list is not remembered.
    if (!mount.isEmpty())
        currentFolder_.insert(mount, folder);
}

void DriveList::ShowDriveOf(const QString& folder) {
    const int i = findText(DriveOf(folder), Qt::MatchExactly);
    if (i < 0 || i == currentIndex())
        return;
    refreshing_ = true;
    setCurrentIndex(i);
    refreshing_ = false;
}

} // namespace sonivane
