#include "analysis/HeardMarks.h"

#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

constexpr char kMagic[8] = {'S', 'V', 'N', 'H', 'E', 'A', 'R', 'D'};
constexpr std::uint32_t kVersion = 1;

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t recordBytes;
};

// One mark as stored: the key and a check of it, so a torn or foreign record is skipped.
struct Record {
    std::uint64_t device, inode;
    std::int64_t size, mtimeNs;
    std::uint64_t check;
};

std::uint64_t CheckOf(const Record& r) {
    return Fnv1a64(&r, offsetof(Record, check));
}

Header OurHeader() {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.recordBytes = sizeof(Record);
    return h;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

std::size_t HeardMarks::MarkHash::operator()(const Mark& m) const {
    return std::size_t(Fnv1a64(&m, sizeof m));
}

HeardMarks::Mark HeardMarks::MarkOf(const FileKey& key) {
    Mark m{};
    m.device = key.device;
    m.inode = key.inode;
    m.size = key.size;
    m.mtimeNs = key.mtimeNs;
    return m;
}

HeardMarks::HeardMarks(std::string folder) : path_(folder.empty() ? "" : folder + "/heard-marks") {}

void HeardMarks::Load() {
    marks_.clear();
    records_ = 0;
    fileOurs_ = false;
    if (path_.empty())
        return;
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    Header h{};
    const Header ours = OurHeader();
    if (::pread(fd.get(), &h, sizeof h, 0) != ssize_t(sizeof h) ||
        std::memcmp(&h, &ours, sizeof h) != 0)
        return;
    fileOurs_ = true;
    std::vector<Record> chunk(4096);
    off_t at = sizeof h;
    while (records_ < kMaxMarks) {
        const ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size() * sizeof(Record), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::size_t count = std::size_t(n) / sizeof(Record);
        if (count == 0)
            break; // a torn last record
        for (std::size_t i = 0; i < count && records_ < kMaxMarks; ++i) {
            const Record& r = chunk[i];
            ++records_;
            if (CheckOf(r) == r.check)
                marks_.insert({r.device, r.inode, r.size, r.mtimeNs});
        }
        at += off_t(count * sizeof(Record));
    }
}

bool HeardMarks::Contains(const FileKey& key) const {
    return marks_.count(MarkOf(key)) > 0;
}

bool HeardMarks::Add(const FileKey& key) {
    const Mark m = MarkOf(key);
    if (!marks_.insert(m).second)
        return true;
    if (path_.empty() || marks_.size() > kMaxMarks)
        return false;
    if (records_ + 1 > 2 * marks_.size() + 1024 || records_ >= kMaxMarks)
        return Rewrite();
    UniqueFd fd(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && errno == ENOENT && MakeFolders(path_.substr(0, path_.rfind('/'))))
        fd = UniqueFd(
            ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0) {
        const Header h = OurHeader();
        if (!WriteAll(fd.get(), &h, sizeof h))
            return false;
        fileOurs_ = true;
    } else if (!fileOurs_ || std::size_t(st.st_size) < sizeof(Header) ||
               (std::size_t(st.st_size) - sizeof(Header)) % sizeof(Record) != 0) {
        // Not our file, or a torn record at its end (a crash while writing): written
        // anew from the marks.
        return Rewrite();
    }
    Record r{m.device, m.inode, m.size, m.mtimeNs, 0};
    r.check = CheckOf(r);
    if (!WriteAll(fd.get(), &r, sizeof r))
        return false;
    ++records_;
    return true;
}

bool HeardMarks::Rewrite() {
    const std::string temp =
        path_ + ".tmp-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (!MakeFolders(path_.substr(0, path_.rfind('/'))))
        return false;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return false;
    std::vector<Record> all;
    all.reserve(marks_.size());
    for (const Mark& m : marks_) {
        Record r{m.device, m.inode, m.size, m.mtimeNs, 0};
        r.check = CheckOf(r);
        all.push_back(r);
    }
    const Header h = OurHeader();
    const bool ok = WriteAll(fd.get(), &h, sizeof h) &&
                    WriteAll(fd.get(), all.data(), all.size() * sizeof(Record)) &&
                    ::close(fd.release()) == 0 && ::rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
        static_cast<void>(::unlink(temp.c_str()));
        return false;
    }
    records_ = all.size();
    fileOurs_ = true;
    return true;
}

} // namespace sonivane
