#include "platform/profile/ProfileFile.h"

#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"

// The packaged header carries its implementation (this file is its one user); told not to
// convert text it needs nothing else, and values stay the file's own bytes.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close (a full disk on some file systems) is seen.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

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

int writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(n);
    }
    return 0;
}

// The reader takes one pair of double quotes off a value, but the writer puts quotes only
// around a value with blanks at either end. A value read from the file that is itself in
// quotes would lose them on every save: it is written with an extra pair, then set back.
SI_Error saveKeepingQuotes(CSimpleIniA& ini, std::string& data) {
    struct Quoted {
        const char* section;
        const char* key;
        std::string value;
    };
    std::vector<Quoted> quoted;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& key : keys) {
            const std::string_view value = ini.GetValue(section.pItem, key.pItem, "");
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                quoted.push_back({section.pItem, key.pItem, std::string(value)});
        }
    }
    SI_Error rc = SI_OK;
    for (const Quoted& q : quoted)
        if (const SI_Error r = ini.SetValue(q.section, q.key, ('"' + q.value + '"').c_str()); r < 0)
            rc = r;
    if (rc >= 0)
        rc = ini.Save(data);
    for (const Quoted& q : quoted)
        if (const SI_Error r = ini.SetValue(q.section, q.key, q.value.c_str()); r < 0)
            rc = r;
    return rc;
}

} // namespace

struct ProfileFile::Store {
    CSimpleIniA ini; // case-blind keys and sections
    Store() {
        ini.SetSpaces(false);
        ini.SetQuotes(true); // keeps blanks at either end of a value
        ini.SetMultiLine(false);
    }
};

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path)), store_(std::make_unique<Store>()) {}

ProfileFile::~ProfileFile() = default;

bool ProfileFile::Load() {
    store_->ini.Reset();
    writable_ = true;
    // O_NONBLOCK: a pipe in the file's place must not hang the start.
    Descriptor fd(
        ::open(toNative(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return true;
        writable_ = false;
        return false;
    }
    struct stat st {};
    std::string data;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || readAll(fd.get(), data) != 0 ||
        store_->ini.LoadData(data) < 0) {
        store_->ini.Reset();
        writable_ = false;
        return false;
    }
    return true;
}

QString ProfileFile::Value(const QString& section, const QString& key) const {
    const char* value =
        store_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return value ? fromNative(value) : QString();
}

bool ProfileFile::CanStore(const QString& value) {
    for (const QChar c : value)
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return false;
    return !(value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'));
}

bool ProfileFile::SetValue(const QString& section, const QString& key, const QString& value) {
    if (!CanStore(value))
        return false;
    return store_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                                toNative(value).constData()) >= 0;
}

bool ProfileFile::Save() const {
    if (!writable_)
        return false;
    std::string data;
    if (saveKeepingQuotes(store_->ini, data) < 0)
        return false;

    const QByteArray target = toNative(path_);
    const QByteArray folder = NativeFolderOf(target);
    const qsizetype slash = target.lastIndexOf('/');
    QByteArray temporary = folder;
    if (!temporary.endsWith('/'))
        temporary += '/';
    temporary += '.' + target.mid(slash + 1) + ".XXXXXX";

    // The new file keeps the mode of the old one.
    struct stat old {};
    const mode_t mode = ::stat(target.constData(), &old) == 0 ? (old.st_mode & 07777) : 0644;

    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false; // a folder that cannot be written: not saved
    const bool written = writeAll(fd.get(), data) == 0 && ::fchmod(fd.get(), mode) == 0 &&
                         ::fsync(fd.get()) == 0 && fd.close() &&
                         ::rename(temporary.constData(), target.constData()) == 0;
    if (!written) {
        ::unlink(temporary.constData());
        return false;
    }
    return SyncFolder(folder) == 0;
}

} // namespace sonivane
