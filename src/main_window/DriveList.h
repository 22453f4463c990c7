#pragma once

#include "platform/VolumeList.h"

#include <QComboBox>
#include <QHash>

namespace sonivane {

// The drive list: the mounted volumes, each remembering the last folder shown on it.
class DriveList : public QComboBox {
    Q_OBJECT

public:
    DriveList(VolumeList& volumes, QWidget* parent);

    QString Drive() const;
    // Chooses a drive by its text; false when there is no such drive. Raises Change when
    // the choice changes.
    bool setDrive(const QString& text);
    // Re-reads the mounted volumes, keeping the chosen one where it still exists.
    void Refresh();

    // Text of the volume that holds a path (the longest mount point that is a prefix of
    // it), or empty.
    QString DriveOf(const QString& path) const;
    // The folder to show for a drive text, or empty when the text names no drive.
    QString CurrentFolder(const QString& driveText) const;
    // The folder now shown becomes its volume's current folder.
    void RememberFolder(const QString& folder);
    // Shows the volume that holds a folder, without raising Change.
    void ShowDriveOf(const QString& folder);

Q_SIGNALS:
    void Change();

private:
    QString mountPointOfText(const QString& text) const;

    VolumeList& volumes_;
    std::vector<MountedVolume> list_;
    QHash<QString, QString> currentFolder_; // mount point -> folder
    bool refreshing_ = false;
};

} // namespace sonivane
