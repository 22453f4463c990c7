// Arbitrary bytes as the settings file: read as the window reads it at start, written
// back as it writes it at close, then read again.
#include "platform/files/NativePath.h"
#include "platform/profile/ProfileFile.h"
#include "playback/Conversions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace sonivane {
namespace {

const QString kSection = QStringLiteral("Settings");

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// A folder on tmpfs (saves flush to disk) for the whole run, holding the settings file.
class Folder {
public:
    Folder() {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string name = base + "/sonivane-fuzz-XXXXXX";
        Check(::mkdtemp(name.data()) != nullptr, "mkdtemp");
        folder_ = name;
        file_ = folder_ + "/Sonivane.ini";
    }
    ~Folder() {
        ::unlink(file_.c_str());
        ::rmdir(folder_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    QString Write(const std::uint8_t* data, std::size_t size) const {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Check(fd >= 0, "open the settings file");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            Check(n > 0, "write the settings file");
            done += std::size_t(n);
        }
        Check(::close(fd) == 0, "close the settings file");
        return fromNative(QByteArray(file_.data(), qsizetype(file_.size())));
    }

private:
    std::string folder_;
    std::string file_;
};

struct Setting {
    QString key;
    QString read;    // what the file held
    QString written; // what the window writes at close
};

} // namespace
} // namespace sonivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonivane;
    static const Folder folder;
    const QString path = folder.Write(data, size);

    ProfileFile file(path);
    // The file is a readable regular file, whatever it holds.
    Check(file.Load(), "a readable file loads");

    std::array<Setting, 9> settings;
    settings[0].key = QStringLiteral("Path");
    settings[1].key = QStringLiteral("Left");
    settings[2].key = QStringLiteral("top");
    for (int i = 1; i <= 6; ++i)
        settings[std::size_t(2 + i)].key = QStringLiteral("CopyMoveToPath") + QString::number(i);
    for (Setting& s : settings)
        s.read = file.Value(kSection, s.key);

    // The window's folder: the input's first bytes taken as a path, in any encoding.
    const QByteArray head(reinterpret_cast<const char*>(data),
                          qsizetype(std::min<std::size_t>(size, 256)));
    settings[0].written =
        fromNative(head.left(head.indexOf('\0') < 0 ? head.size() : head.indexOf('\0')));
    settings[1].written = QString::number(CInt(LeadingNumber(settings[1].read)));
    settings[2].written = QString::number(CInt(LeadingNumber(settings[2].read)));
    for (std::size_t i = 3; i < settings.size(); ++i)
        settings[i].written = settings[i].read;

    for (const Setting& s : settings)
        Check(file.SetValue(kSection, s.key, s.written) == ProfileFile::CanStore(s.written),
              "a value is set exactly when it can be stored");
    Check(file.Save(), "the settings are saved");

    ProfileFile again(path);
    Check(again.Load(), "the saved file loads");
    for (const Setting& s : settings) {
        const QString expected = ProfileFile::CanStore(s.written) ? s.written : s.read;
        if (again.Value(kSection, s.key) != expected) {
            std::fprintf(stderr, "key %s: expected \"%s\", read \"%s\"\n", qPrintable(s.key),
                         toNative(expected).constData(),
                         toNative(again.Value(kSection, s.key)).constData());
            Check(false, "a saved value reads back as written");
        }
    }
    return 0;
}
