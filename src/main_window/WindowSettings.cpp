// The window's side of its settings file: which of its values the file keeps, and how a
// value read from the file is shown. The file itself is the Settings object's.
#include "common/Conversions.h"
#include "file_ops/TargetFolders.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"
#include "platform/log/LogCategories.h"
#include "platform/profile/ProfileFile.h"
#include "settings/Settings.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>

namespace sonivane {

namespace {

// A target slot's tooltip while it has no folder, as the window starts.
const QString kEmptySlot = QStringLiteral("empty ( click right to edit )");

QString SlotKey(int i) {
    return QStringLiteral("CopyMoveToPath") + QString::number(i);
}

// An empty or missing value leaves the variable as it was.
void ReadSetting(const ProfileFile& file, QString& v, const QString& sName) {
    const QString value = file.Value(SettingsSection(), sName);
    if (!value.isEmpty())
        v = value;
}

void ReadSetting(const ProfileFile& file, std::int32_t& v, const QString& sName) {
    const QString value = file.Value(SettingsSection(), sName);
    if (!value.isEmpty())
        v = CInt(LeadingNumber(value));
}

// A value the file cannot hold (a line break would split it) is not written; the key
// keeps what the file had.
void SaveSetting(ProfileFile& file, const QString& v, const QString& sName) {
    if (const Result<ProfileError> set = file.SetValue(SettingsSection(), sName, v); !set)
        qCWarning(lcSettings, "setting not saved to %s", qUtf8Printable(set.message()));
}

void SaveSetting(ProfileFile& file, std::int32_t v, const QString& sName) {
    SaveSetting(file, QString::number(v), sName);
}

} // namespace

Settings& frmMain::SettingsObject() {
    if (!settings_)
        settings_ = std::make_unique<Settings>(IniFile, *this);
    return *settings_;
}

void frmMain::ReadSettings() {
    SettingsObject().Read();
}

void frmMain::ApplySettings(const ProfileFile& file) {
    const QString kSection = SettingsSection();
    // Before the folder, which is then read once with it.
    QString pattern;
    ReadSetting(file, pattern, QStringLiteral("Pattern"));
    File1->setPattern(pattern);
    ReadLoudnessSettings(file, kSection);

    QString path;
    // A folder named on the command line wins over the saved one for this start.
    if (services_.startFolder.isEmpty())
        ReadSetting(file, path, QStringLiteral("Path"));
    // Every step below may fail; the next one runs anyway. The file list follows the
    // folder list (Dir1_Change): were it set on its own after the folder list failed,
    // it would show files of another folder than the one the operations act in.
    if (!path.isEmpty()) {
        Drive1->setDrive(Drive1->DriveOf(path));
        Dir1->setPath(path);
    }

    // "top" is read into the same variable: when it is missing the window takes the value
    // read for "Left" on both axes.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize();
    std::int32_t position = 0;
    ReadSetting(file, position, QStringLiteral("Left"));
    const int left = position > 0 && position < screenSize.width() ? position : 0;
    ReadSetting(file, position, QStringLiteral("top"));
    const int top = position > 0 && position < screenSize.height() ? position : 0;
    move(left, top);

    for (int i = 1; i <= 6; ++i) {
        QString target = Targets->Path(i);
        ReadSetting(file, target, SlotKey(i));
        Targets->SetPath(i, target);
        if (!target.isEmpty())
            Targets->ShowInToolTips(i, target);
    }
}

void frmMain::CollectSettings(ProfileFile& values) {
    SaveSetting(values, File1->Path(), QStringLiteral("Path"));
    // Minimized, the window's place means nothing: the file keeps the last one. So it does
    // where the platform cannot tell where the window is (Wayland): the place saved under
    // X11 is kept for the next start there.
    if (!isMinimized() && PlacesWindows) {
        SaveSetting(values, pos().x(), QStringLiteral("Left"));
        SaveSetting(values, pos().y(), QStringLiteral("Top"));
    }
    for (int i = 1; i <= 6; ++i)
        SaveSetting(values, Targets->Path(i), SlotKey(i));
    // Written as the user wrote it, and only when the user set it: the default is never
    // added to a file.
    if (File1->PatternSet())
        SaveSetting(values, File1->Pattern(), QStringLiteral("Pattern"));
    SaveLoudnessSettings(values, SettingsSection());
}

std::optional<QString> frmMain::TakeSetting(const QString& key, const QString& value) {
    // A target counts at once: the next file sorted with its key goes where the file says.
    // The folder, the place, the pattern and Match loudness keep the user's value in the
    // file for the next start; changing them under the user's hands would surprise.
    for (size_t i = 1; i <= 6; ++i)
        if (key.compare(SlotKey(int(i)), Qt::CaseInsensitive) == 0) {
            Targets->SetPath(int(i), value);
            Targets->ShowInToolTips(int(i), value.isEmpty() ? kEmptySlot : value);
            return value;
        }
    return std::nullopt;
}

void frmMain::SaveSettings() {
    SettingsObject().Save();
}

void frmMain::WatchSettings() {
    SettingsObject().Watch();
    // The file list follows the folder list, and the targets call SettingsChanged.
    connect(Dir1, &FolderList::Change, this, [this] { SettingsChanged(); });
}

void frmMain::SettingsChanged() {
    if (settings_ && !unloaded_)
        settings_->Changed();
}

void frmMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The first show delivers the place set at start as a move to where it already is.
    if (event->pos() != event->oldPos())
        SettingsChanged();
}

} // namespace sonivane
