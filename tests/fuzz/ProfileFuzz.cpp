// Arbitrary bytes as the settings file: read as the window reads it at start, written
// back as it writes it at close, then read again. Every value set must read back, and the
// save may change nothing but our keys' values and add lines of our keys (and our section).
#include "common/Conversions.h"
#include "platform/files/NativePath.h"
#include "platform/profile/ProfileFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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

std::string ReadFile(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "open the saved file");
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        Check(n >= 0, "read the saved file");
        if (n == 0)
            break;
        data.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return data;
}

// Bytes as C string text, to show a failing case.
std::string Escaped(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"' || u < 0x20 || u >= 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// A line and its line end (CR LF, a lone CR or LF, or none at the end).
struct Line {
    std::string_view text;
    std::string_view end;
};

std::vector<Line> Lines(std::string_view s) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t stop = pos;
        while (stop < s.size() && s[stop] != '\n' && s[stop] != '\r')
            ++stop;
        std::size_t next = stop;
        if (next < s.size())
            next += s[next] == '\r' && next + 1 < s.size() && s[next + 1] == '\n' ? 2 : 1;
        lines.push_back({s.substr(pos, stop - pos), s.substr(stop, next - stop)});
        pos = next;
    }
    return lines;
}

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Checks, without parsing as the program does, that `after` is `before` with only values
// of our keys changed and one block of lines of our keys (and our section's header) added.
class Comparison {
public:
    explicit Comparison(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    bool KeptOutsideOurValues(std::string_view before, std::string_view after) const {
        // The byte order mark stays; so does everything from the first NUL on.
        const std::string_view bom = "\xef\xbb\xbf";
        const bool hasBom = before.substr(0, 3) == bom;
        if (hasBom != (after.substr(0, 3) == bom))
            return false;
        if (hasBom) {
            before.remove_prefix(3);
            after.remove_prefix(3);
        }
        const std::size_t nulBefore = std::min(before.find('\0'), before.size());
        const std::size_t nulAfter = std::min(after.find('\0'), after.size());
        if (before.substr(nulBefore) != after.substr(nulAfter))
            return false;
        const std::vector<Line> a = Lines(before.substr(0, nulBefore));
        const std::vector<Line> b = Lines(after.substr(0, nulAfter));
        if (b.size() < a.size())
            return false;
        // Kept or edited lines, then the added block, then kept or edited lines again.
        std::size_t i = 0, j = 0;
        while (i < a.size() && Matches(a, i, b[j]))
            ++i, ++j;
        for (const std::size_t stop = j + (b.size() - a.size()); j < stop; ++j)
            if (!Added(b[j]))
                return false;
        for (; i < a.size(); ++i, ++j)
            if (!Matches(a, i, b[j]))
                return false;
        // A file without a final line end keeps lacking one.
        return a.empty() || !a.back().end.empty() || b.back().end.empty();
    }

private:
    // The name of one of our keys, when the line is "key=..." with blanks around the key.
    bool OurKeyLine(std::string_view text, bool exact) const {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            return false;
        std::string_view key = text.substr(0, equals);
        if (!exact) {
            while (!key.empty() && (key.front() == ' ' || key.front() == '\t'))
                key.remove_prefix(1);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
                key.remove_suffix(1);
        }
        for (const std::string& k : keys_)
            if (exact ? key == k : SameAscii(key, k))
                return true;
        return false;
    }

    // Line i of the old text against a line of the new: the same, or one of our keys with
    // only the value changed. The last line may gain a line end when lines follow it.
    bool Matches(const std::vector<Line>& a, std::size_t i, const Line& b) const {
        const bool gainedEnd = i + 1 == a.size() && a[i].end.empty();
        if (a[i].end != b.end && !gainedEnd)
            return false;
        if (a[i].text == b.text)
            return true;
        const std::size_t equals = a[i].text.find('=');
        return OurKeyLine(a[i].text, false) &&
               b.text.substr(0, equals + 1) == a[i].text.substr(0, equals + 1);
    }

    // Our header, a key of ours, or the empty comment that closes a header left open.
    bool Added(const Line& line) const {
        return line.text == "[Settings]" || line.text == ";" || OurKeyLine(line.text, true);
    }

    std::vector<std::string> keys_;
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
    const std::string before(reinterpret_cast<const char*>(data), size);

    ProfileFile file(path);
    // The file is a readable regular file, whatever it holds.
    Check(file.Load().ok(), "a readable file loads");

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
        Check(file.SetValue(kSection, s.key, s.written).ok() == ProfileFile::CanStore(s.written),
              "a value is set exactly when it can be stored");
    Check(file.Save().ok(), "the settings are saved");

    ProfileFile again(path);
    Check(again.Load().ok(), "the saved file loads");
    for (const Setting& s : settings) {
        const QString expected = ProfileFile::CanStore(s.written) ? s.written : s.read;
        if (again.Value(kSection, s.key) != expected) {
            std::fprintf(stderr, "key %s: expected \"%s\", read \"%s\"\n", qPrintable(s.key),
                         toNative(expected).constData(),
                         toNative(again.Value(kSection, s.key)).constData());
            Check(false, "a saved value reads back as written");
        }
    }

    std::vector<std::string> keys;
    for (const Setting& s : settings)
        keys.push_back(s.key.toStdString());
    const std::string after = ReadFile(toNative(path).toStdString());
    if (!Comparison(keys).KeptOutsideOurValues(before, after)) {
        std::fprintf(stderr, "before: %s\nafter:  %s\n", Escaped(before).c_str(),
                     Escaped(after).c_str());
        Check(false, "every byte outside our keys' values is kept");
    }
    return 0;
}
