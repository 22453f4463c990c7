#include "analysis/HeardMarks.h"

#include "platform/media/Decoder.h"
#include "platform/media/MediaLog.h"
#include "platform/posix/ReplacingFile.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {

namespace {

constexpr char kMagic[8] = {'S', 'V', 'N', 'H', 'E', 'A', 'R', 'D'};
constexpr std::uint32_t kFirstVersion = 1; // no ctime, no contents' check
constexpr std::uint32_t kVersion = 2;
constexpr std::int64_t kAnyCtime = LLONG_MIN;
constexpr std::int64_t kWindowBytes = 64 * 1024;

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t recordBytes;
};

// A mark of the first version, as stored.
struct FirstRecord {
    std::uint64_t device, inode;
    std::int64_t size, mtimeNs;
    std::uint64_t check;
};

Header HeaderOf(std::uint32_t version, std::uint32_t recordBytes) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = version;
    h.recordBytes = recordBytes;
    return h;
}

bool ReadAll(int fd, void* data, std::size_t size, off_t at) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

// Held while the marks file is written: a file of its own, since a rewrite replaces the
// marks file itself.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_)
            return;
        TakeFolderOwner(fd_.get(), path.substr(0, path.rfind('/')));
        int rc = 0;
        while ((rc = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0)
            fd_.reset();
    }
    explicit operator bool() const { return bool(fd_); }

private:
    UniqueFd fd_; // the lock goes with the descriptor
};

} // namespace

// One mark as stored: the key, the contents' check and a checksum of the record, so a
// torn or foreign record is skipped.
struct HeardMarks::Record {
    std::uint64_t device, inode;
    std::int64_t size, mtimeNs, ctimeNs;
    std::uint64_t contents;
    std::uint64_t check;

    static Record Of(const Contents& c, const Seen& s) {
        Record r{c.device, c.inode, c.size, c.mtimeNs, s.ctimeNs, s.check, 0};
        r.check = Fnv1a64(&r, offsetof(Record, check));
        return r;
    }
    bool Sound() const { return Fnv1a64(this, offsetof(Record, check)) == check; }
};

std::size_t HeardMarks::ContentsHash::operator()(const Contents& c) const {
    return std::size_t(Fnv1a64(&c, sizeof c));
}

HeardMarks::Contents HeardMarks::ContentsOf(const FileKey& key) {
    return {key.device, key.inode, key.size, key.mtimeNs};
}

bool HeardMarks::Insert(Marks& marks, const Contents& c, const Seen& s) {
    const auto [from, to] = marks.equal_range(c);
    for (auto it = from; it != to; ++it)
        if (it->second.ctimeNs == s.ctimeNs && it->second.check == s.check)
            return false;
    marks.emplace(c, s);
    return true;
}

std::optional<std::uint64_t> HeardMarks::CheckAt(const FileKey& key) {
    if (key.path.empty())
        return std::nullopt;
    UniqueFd fd(::open(key.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !FileKeyOf(st, {}).SameFile(key))
        return std::nullopt;
    // The first, middle and last 64 KiB: where a tagger writes, and a sample of the sound.
    const std::int64_t size = key.size;
    std::int64_t starts[3] = {0, size / 2 - kWindowBytes / 2, size - kWindowBytes};
    std::uint64_t h = Fnv1a64(&size, sizeof size);
    std::vector<char> window(static_cast<std::size_t>(kWindowBytes));
    std::int64_t done = 0; // windows never overlap, nor read a byte twice
    for (std::int64_t start : starts) {
        start = std::max(start, done);
        const std::int64_t end = std::min(size, start + kWindowBytes);
        if (end <= start)
            continue;
        if (!ReadAll(fd.get(), window.data(), std::size_t(end - start), off_t(start)))
            return std::nullopt;
        h = Fnv1a64(window.data(), std::size_t(end - start), h);
        done = end;
    }
    return h == 0 ? 1 : h; // 0 means "not known"
}

HeardMarks::HeardMarks(std::string folder)
    : folder_(std::move(folder)), path_(folder_.empty() ? "" : folder_ + "/heard-marks") {}

bool HeardMarks::ReadFrom(int fd, Marks* marks) {
    Header h{};
    if (!ReadAll(fd, &h, sizeof h, 0))
        return false;
    const Header firstHeader = HeaderOf(kFirstVersion, sizeof(FirstRecord));
    const Header ours = HeaderOf(kVersion, sizeof(Record));
    const bool first = std::memcmp(&h, &firstHeader, sizeof h) == 0;
    if (!first && std::memcmp(&h, &ours, sizeof h) != 0)
        return false;
    const std::size_t recordBytes = h.recordBytes;
    std::vector<char> chunk(4096 * recordBytes);
    off_t at = sizeof h;
    std::size_t records = 0;
    while (records < kMaxMarks) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::size_t count = std::size_t(n) / recordBytes;
        if (count == 0)
            break; // a torn last record
        for (std::size_t i = 0; i < count && records < kMaxMarks; ++i, ++records) {
            const char* p = chunk.data() + i * recordBytes;
            if (first) {
                FirstRecord r{};
                std::memcpy(&r, p, sizeof r);
                if (Fnv1a64(&r, offsetof(FirstRecord, check)) == r.check)
                    Insert(*marks, {r.device, r.inode, r.size, r.mtimeNs}, {kAnyCtime, 0});
            } else {
                Record r{};
                std::memcpy(&r, p, sizeof r);
                if (r.Sound())
                    Insert(*marks, {r.device, r.inode, r.size, r.mtimeNs}, {r.ctimeNs, r.contents});
            }
        }
        at += off_t(count * recordBytes);
    }
    return true;
}

void HeardMarks::Load() {
    marks_.clear();
    if (path_.empty())
        return;
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    static_cast<void>(ReadFrom(fd.get(), &marks_));
}

bool HeardMarks::NeedsCheck(const FileKey& key) const {
    const auto [from, to] = marks_.equal_range(ContentsOf(key));
    if (from == to)
        return false;
    for (auto it = from; it != to; ++it)
        if (it->second.ctimeNs == key.ctimeNs || it->second.ctimeNs == kAnyCtime)
            return false;
    return true;
}

bool HeardMarks::Contains(const FileKey& key) {
    return Contains(key, NeedsCheck(key) ? CheckAt(key) : std::nullopt);
}

bool HeardMarks::Contains(const FileKey& key, std::optional<std::uint64_t> check) {
    const Contents c = ContentsOf(key);
    const auto [from, to] = marks_.equal_range(c);
    if (from == to)
        return false;
    for (auto it = from; it != to; ++it)
        if (it->second.ctimeNs == key.ctimeNs || it->second.ctimeNs == kAnyCtime)
            return true;
    // The ctime moved since the mark: renamed, moved, linked, given a new mode, or edited
    // with its mtime set back. The contents tell.
    if (!check)
        return false;
    bool same = false;
    for (auto it = from; it != to && !same; ++it)
        same = it->second.check == *check || it->second.check == 0;
    if (!same)
        return false;
    // Found again: the next look needs no read.
    const Seen seen{key.ctimeNs, *check};
    if (Insert(marks_, c, seen) && !path_.empty())
        static_cast<void>(Write({Record::Of(c, seen)})); // kept for the session if not
    return true;
}

bool HeardMarks::Add(const FileKey& key) {
    return Add(key, CheckAt(key));
}

bool HeardMarks::Add(const FileKey& key, std::optional<std::uint64_t> check) {
    const Contents c = ContentsOf(key);
    const auto [from, to] = marks_.equal_range(c);
    for (auto it = from; it != to; ++it)
        if (it->second.ctimeNs == key.ctimeNs)
            return true;
    // Moved on at once (the check cannot be read): a mark that matches by its time alone.
    const Seen seen{key.ctimeNs, check.value_or(0)};
    Insert(marks_, c, seen);
    if (path_.empty() || marks_.size() > kMaxMarks)
        return false;
    return Write({Record::Of(c, seen)});
}

bool HeardMarks::Write(const std::vector<Record>& records) {
    if (!MakeFolders(folder_))
        return false;
    const WriteLock lock(path_ + ".lock");
    if (!lock)
        return false;
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const Header ours = HeaderOf(kVersion, sizeof(Record));
    if (st.st_size == 0) {
        TakeFolderOwner(fd.get(), folder_);
        if (WriteAll(fd.get(), &ours, sizeof ours) != 0)
            return false;
    } else {
        Header h{};
        const std::size_t fileRecords = std::size_t(st.st_size) < sizeof h
                                            ? 0
                                            : (std::size_t(st.st_size) - sizeof h) / sizeof(Record);
        // Another version, damaged, torn by a crash, or full of repeats: written anew
        // from the marks it holds and ours.
        if (!ReadAll(fd.get(), &h, sizeof h, 0) || std::memcmp(&h, &ours, sizeof h) != 0 ||
            (std::size_t(st.st_size) - sizeof h) % sizeof(Record) != 0 ||
            fileRecords > 2 * marks_.size() + 1024)
            return Rewrite(fd.get());
    }
    return WriteAll(fd.get(), records.data(), records.size() * sizeof(Record)) == 0;
}

bool HeardMarks::Rewrite(int lockedFd) {
    // What the file holds (marks of other windows too) joins ours before it is replaced.
    static_cast<void>(ReadFrom(lockedFd, &marks_));
    struct stat old {};
    if (::fstat(lockedFd, &old) != 0)
        return false;
    ReplacingFile file(path_);
    if (file.Create() != 0)
        return false;
    // The file keeps its owner, group and mode, whoever writes it (root with the user's
    // HOME); only root can give it away, anyone else keeps it as theirs.
    if ((::fchown(file.fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM) ||
        ::fchmod(file.fd(), old.st_mode & 07777) != 0)
        return false;
    std::vector<Record> all;
    all.reserve(marks_.size());
    for (const auto& [c, s] : marks_)
        all.push_back(Record::Of(c, s));
    const Header h = HeaderOf(kVersion, sizeof(Record));
    // Synced before the rename: a crash then leaves the old marks or the new, never an
    // empty file in their place.
    return WriteAll(file.fd(), &h, sizeof h) == 0 &&
           WriteAll(file.fd(), all.data(), all.size() * sizeof(Record)) == 0 && file.Sync() == 0 &&
           file.Close() == 0 && file.Rename() == 0;
}

HeardMarks::TakeOverResult HeardMarks::TakeOver(const std::string& oldFolder) {
    if (oldFolder.empty() || path_.empty() || oldFolder == folder_)
        return TakeOverResult::NothingThere;
    const std::string old = oldFolder + "/heard-marks";
    struct stat st {};
    if (::lstat(old.c_str(), &st) != 0 && errno == ENOENT)
        return TakeOverResult::NothingThere; // the usual case: no lock file made for nothing
    // A writer of an older version still running appends nothing meanwhile.
    const WriteLock oldLock(old + ".lock");
    UniqueFd fd(::open(old.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    const int openError = fd ? 0 : errno;
    if (!fd && openError == ENOENT)
        return TakeOverResult::NothingThere; // taken by another process meanwhile
    Marks found;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadFrom(fd.get(), &found)) {
        const std::string kept = old + ".unreadable";
        const bool moved = ::rename(old.c_str(), kept.c_str()) == 0;
        MediaLogWarning("heard marks in " + LogQuoted(old) + " not taken over: " +
                        (openError ? ErrnoText(openError) : std::string("not a marks file")) +
                        (moved ? "; kept as " + LogQuoted(kept) : std::string()));
        return TakeOverResult::Unreadable;
    }
    std::vector<Record> records;
    for (const auto& [c, seen] : found)
        if (Insert(marks_, c, seen))
            records.push_back(Record::Of(c, seen));
    const UniqueFd written =
        Write(records) ? UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
                       : UniqueFd();
    // On disk before the old file goes.
    if (!written || ::fsync(written.get()) != 0 ||
        (::unlink(old.c_str()) != 0 && errno != ENOENT)) {
        MediaLogWarning("heard marks in " + LogQuoted(old) + " not taken over into " +
                        LogQuoted(path_) + ": " + ErrnoText(errno) + "; tried again next start");
        return TakeOverResult::Failed;
    }
    static_cast<void>(::unlink((old + ".lock").c_str()));
    MediaLogDebug("heard marks taken over from " + LogQuoted(old) + " into " + LogQuoted(path_));
    return TakeOverResult::TakenOver;
}

} // namespace sonivane
