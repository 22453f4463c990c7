#include "platform/profile/ProfileFile.h"

#include "platform/files/NativePath.h"
#include "platform/files/Ownership.h"
#include "platform/files/PosixFileOps.h"
#include "platform/posix/ReplacingFile.h"
#include "platform/posix/UniqueFd.h"
#include "platform/profile/ProfileText.h"

// The packaged header carries its implementation (this file is its one user); told not to
// convert text it needs nothing else, and values stay the file's own bytes.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

// Reads a whole file; 0 on success, else an errno value.
int readAll(int fd, std::string& data) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.append(buffer, size_t(n));
    }
}

// The reading that SetProfileValues follows: lines of a "<<<TAG" block are lines of their own.
void Configure(CSimpleIniA& ini) {
    ini.SetSpaces(false);
    ini.SetQuotes(true); // keeps blanks at either end of a value
    ini.SetMultiLine(false);
}

// True when two readings hold the same sections, keys and values.
bool SameContent(const CSimpleIniA& a, const CSimpleIniA& b) {
    CSimpleIniA::TNamesDepend sections;
    a.GetAllSections(sections);
    CSimpleIniA::TNamesDepend otherSections;
    b.GetAllSections(otherSections);
    if (sections.size() != otherSections.size())
        return false;
    for (const auto& section : sections) {
        if (a.GetSectionSize(section.pItem) != b.GetSectionSize(section.pItem))
            return false;
        CSimpleIniA::TNamesDepend keys;
        a.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const char* value = b.GetValue(section.pItem, key.pItem, nullptr);
            if (!value || std::string_view(value) != a.GetValue(section.pItem, key.pItem, ""))
                return false;
        }
    }
    return true;
}

// A section or key name that a line can hold and that reads back as itself.
bool IsWritableName(const std::string& name, char closing) {
    if (name.empty() || name.front() == ';' || name.front() == '#' || name.front() == '[')
        return false;
    for (const char c : {' ', '\t'})
        if (name.front() == c || name.back() == c)
            return false;
    return name.find_first_of(std::string("\r\n\0", 3) + closing) == std::string::npos;
}

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The file that a path names in the end, following symbolic links (at most 40, as the
// kernel does), so that a linked settings file is replaced and the link kept. The last name
// need not exist. An error's text is the cause alone.
Result<ProfileError, QByteArray> FollowLinks(QByteArray path) {
    const auto fail = [](const QString& cause) {
        return Error<ProfileError>{ProfileError::WriteFailed, cause};
    };
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            return fail(
                QStringLiteral("cannot look at %1: %2").arg(fromNative(path), ErrnoText(errno)));
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        QByteArray link(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (n < 0)
            return fail(QStringLiteral("cannot read the link %1: %2")
                            .arg(fromNative(path), ErrnoText(errno)));
        if (n == 0 || n >= link.size())
            return fail(
                QStringLiteral("the link %1 changed while it was read").arg(fromNative(path)));
        link.truncate(n);
        if (link.startsWith('/')) {
            path = link;
        } else {
            QByteArray folder = NativeFolderOf(path);
            if (!folder.endsWith('/'))
                folder += '/';
            path = folder + link;
        }
    }
    return fail(ErrnoText(ELOOP));
}

// Why the existing file `target` must not be replaced, or nothing. Replacing it needs only
// the folder's write permission, so its own permissions are asked here: a file its owner
// made read-only stays so, for root as well, and so does a file of another user.
std::optional<QString> ReadOnlyCause(const QByteArray& target) {
    struct stat st {};
    if (::stat(target.constData(), &st) != 0)
        return std::nullopt; // missing, or a failure that the write itself reports
    if ((st.st_mode & 0222) == 0)
        return QStringLiteral("the file is read-only (mode %1); it is kept as it is")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // As the effective user; a read-only mount answers EROFS, which the write reports.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return QStringLiteral("this user may not write the file (owner %1, mode %2); it is kept "
                              "as it is")
            .arg(st.st_uid)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

ProfileFile::Identity IdentityOf(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool ProfileFile::Identity::operator==(const Identity& o) const {
    if (!exists || !o.exists)
        return exists == o.exists;
    return device == o.device && inode == o.inode && size == o.size &&
           SameTime(modified, o.modified) && SameTime(changed, o.changed);
}

ProfileFile::Identity ProfileFile::Identity::Of(const QString& path) {
    struct stat st {};
    if (::stat(toNative(path).constData(), &st) != 0)
        return {};
    return IdentityOf(st);
}

struct ProfileFile::Store {
    CSimpleIniA ini;  // case-blind keys and sections; holds the values set
    std::string text; // the file as read
    struct Setting {
        std::string section;
        ProfileSetting setting;
    };
    std::vector<Setting> set; // in the order set; one per key
    Store() { Configure(ini); }
};

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path)), store_(std::make_unique<Store>()) {}

ProfileFile::~ProfileFile() = default;

Error<ProfileError> ProfileFile::Fail(ProfileError kind, const QString& cause) const {
    return {kind, path_ + QStringLiteral(": ") + cause};
}

Result<ProfileError> ProfileFile::Load() {
    store_->ini.Reset();
    store_->text.clear();
    store_->set.clear();
    loadError_.reset();
    identity_ = {};
    const auto unreadable = [this](const QString& cause) {
        store_->ini.Reset();
        loadError_ = Fail(ProfileError::Unreadable, cause);
        return *loadError_;
    };
    // O_NONBLOCK: a pipe in the file's place must not hang the start.
    UniqueFd fd(::open(toNative(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        return unreadable(QStringLiteral("open: ") + ErrnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return unreadable(QStringLiteral("fstat: ") + ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        return unreadable(QStringLiteral("not a regular file"));
    // Taken before the read: a change made while it reads shows at the next look.
    identity_ = IdentityOf(st);
    std::string data;
    if (const int err = readAll(fd.get(), data))
        return unreadable(QStringLiteral("read: ") + ErrnoText(err));
    if (const SI_Error err = store_->ini.LoadData(data); err < 0)
        return unreadable(QStringLiteral("its text cannot be taken in (%1)")
                              .arg(err == SI_NOMEM ? QStringLiteral("out of memory")
                                                   : QString::number(int(err))));
    store_->text = std::move(data);
    return {};
}

QString ProfileFile::Value(const QString& section, const QString& key) const {
    return Find(section, key).value_or(QString());
}

std::optional<QString> ProfileFile::Find(const QString& section, const QString& key) const {
    const char* value =
        store_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (!value)
        return std::nullopt;
    return fromNative(value);
}

QStringList ProfileFile::Keys(const QString& section) const {
    CSimpleIniA::TNamesDepend keys;
    store_->ini.GetAllKeys(section.toUtf8().constData(), keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList names;
    for (const auto& key : keys)
        names << QString::fromUtf8(key.pItem);
    return names;
}

bool ProfileFile::CanStore(const QString& value) {
    for (const QChar c : value)
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return false;
    return !(value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'));
}

Result<ProfileError> ProfileFile::SetValue(const QString& section, const QString& key,
                                           const QString& value) {
    const QString where = QStringLiteral("[%1] %2: ").arg(section, key);
    const std::string sectionName = section.toUtf8().toStdString();
    const std::string keyName = key.toUtf8().toStdString();
    if (!IsWritableName(sectionName, ']') || !IsWritableName(keyName, '='))
        return Fail(ProfileError::Unstorable, where + QStringLiteral("a name a line cannot hold"));
    const QByteArray bytes = toNative(value);
    if (!CanStore(value) || bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0'))
        return Fail(ProfileError::Unstorable,
                    where + QStringLiteral("a value with a line break, a NUL or enclosing "
                                           "double quotes cannot be stored"));
    if (store_->ini.SetValue(sectionName.c_str(), keyName.c_str(), bytes.constData()) < 0)
        return Fail(ProfileError::Unstorable, where + QStringLiteral("out of memory"));
    for (Store::Setting& s : store_->set)
        if (SameProfileName(s.section, sectionName) && SameProfileName(s.setting.key, keyName)) {
            s.setting.value = bytes.toStdString();
            return {};
        }
    store_->set.push_back({sectionName, {keyName, bytes.toStdString()}});
    return {};
}

Result<ProfileError> ProfileFile::Save() {
    if (loadError_)
        return Fail(ProfileError::Unreadable,
                    QStringLiteral("not written over, as it could not be read"));
    const std::string data = EditedText();
    if (data == store_->text)
        return {}; // the file holds these values already (or nothing is to be written)
    // The edited text must read as the values held here, every other key's included; an
    // edit that would not is not written.
    CSimpleIniA check;
    Configure(check);
    if (check.LoadData(data) < 0 || !SameContent(store_->ini, check) ||
        !SameContent(check, store_->ini))
        return Fail(ProfileError::WouldNotReadBack,
                    QStringLiteral("the edited text would not read back as the values set"));
    const Result<ProfileError, QByteArray> target = FollowLinks(toNative(path_));
    if (!target)
        return Fail(ProfileError::WriteFailed, target.message());
    if (const std::optional<QString> readOnly = ReadOnlyCause(target.value()))
        return Fail(ProfileError::ReadOnly, *readOnly);
    return Replace(target.value(), data);
}

std::string ProfileFile::EditedText() const {
    // Our keys' values change in the file's own text; every other byte stays.
    std::string data = store_->text;
    std::vector<std::string> sections;
    for (const Store::Setting& s : store_->set)
        if (std::none_of(sections.begin(), sections.end(),
                         [&](const std::string& name) { return SameProfileName(name, s.section); }))
            sections.push_back(s.section);
    for (const std::string& section : sections) {
        std::vector<ProfileSetting> settings;
        for (const Store::Setting& s : store_->set)
            if (SameProfileName(s.section, section))
                settings.push_back(s.setting);
        data = SetProfileValues(data, section, settings);
    }
    return data;
}

Result<ProfileError> ProfileFile::Replace(const QByteArray& target, const std::string& data) {
    const auto failed = [&](const char* step, int err) {
        return Fail(ProfileError::WriteFailed,
                    QLatin1String(step) + QStringLiteral(": ") + ErrnoText(err));
    };

    ReplacingFile file(target.toStdString());
    if (const int err = file.Create())
        return failed("cannot create a temporary file", err); // a folder that cannot be written
    // The new file keeps the owner, group and mode of the old one. A first file gets the
    // owner of its folder where that is another user's (root saving under a user's HOME),
    // else stays this user's.
    struct stat like {};
    if (::stat(target.constData(), &like) != 0) {
        if (::fstat(file.fd(), &like) != 0)
            return failed("fstat", errno);
        struct stat folderStat {};
        if (::stat(file.Folder().c_str(), &folderStat) == 0 && folderStat.st_uid != ::geteuid())
            like.st_uid = folderStat.st_uid, like.st_gid = folderStat.st_gid;
        like.st_mode = S_IFREG | 0644;
    }
    if (const int err = file.Write(data))
        return failed("write", err);
    if (const FileResult kept = KeepOwnerAndMode(file.fd(), like); !kept)
        return Fail(ProfileError::WriteFailed, kept.message());
    if (const int err = file.Sync())
        return failed("fsync", err);
    if (const int err = file.Rename())
        return failed("rename", err);
    // After the rename, which sets the change time. The data is on disk already, so a late
    // close error says nothing about it.
    struct stat written {};
    identity_ = ::fstat(file.fd(), &written) == 0 ? IdentityOf(written) : Identity{};
    (void)file.Close();
    if (const int err = file.SyncFolder())
        return failed("fsync of its folder", err);
    return {};
}

} // namespace sonivane
