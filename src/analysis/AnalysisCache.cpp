#include "analysis/AnalysisCache.h"

#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

constexpr char kMagic[8] = {'S', 'V', 'N', 'A', 'N', 'A', 'L', 'Y'};
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxText = 64 * 1024;
constexpr const char* kSuffix = ".ana";
constexpr std::size_t kNameLength = 16 + 4;
constexpr std::int64_t kStaleTempSeconds = 600;

// Appends plain values in the machine's own byte order: the cache never leaves it.
class Writer {
public:
    template <typename T> void Put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const char*>(&v);
        out_.append(p, sizeof v);
    }
    void PutText(const std::string& s) {
        const std::size_t n = std::min(s.size(), kMaxText);
        Put(std::uint32_t(n));
        out_.append(s.data(), n);
    }
    void PutBytes(const void* p, std::size_t n) {
        if (n > 0) // p may be an empty vector's null data()
            out_.append(static_cast<const char*>(p), n);
    }
    std::string& Bytes() { return out_; }

private:
    std::string out_;
};

// Reads what Writer wrote; any read past the end fails the whole reader.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <typename T> bool Get(T* v) {
        if (in_.size() - at_ < sizeof(T))
            return fail_ = true, false;
        std::memcpy(v, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool GetText(std::string* s, std::size_t max = kMaxText) {
        std::uint32_t n = 0;
        if (!Get(&n) || n > max || in_.size() - at_ < n)
            return fail_ = true, false;
        s->assign(in_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool GetBytes(void* p, std::size_t n) {
        if (n == 0)
            return true; // p may be an empty vector's null data()
        if (in_.size() - at_ < n)
            return fail_ = true, false;
        std::memcpy(p, in_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string_view Rest() const { return in_.substr(at_); }
    std::size_t Left() const { return in_.size() - at_; }
    bool Failed() const { return fail_; }

private:
    std::string_view in_;
    std::size_t at_ = 0;
    bool fail_ = false;
};

void PutKey(Writer& w, const FileKey& key) {
    w.Put(key.device);
    w.Put(key.inode);
    w.Put(key.size);
    w.Put(key.mtimeNs);
    w.Put(key.ctimeNs);
    w.PutText(key.path);
}

std::string Payload(const Analysis& a) {
    Writer w;
    const FileFacts& f = a.facts;
    for (const std::string* s :
         {&f.format, &f.description, &f.scene, &f.take, &f.note, &f.title, &f.artist})
        w.PutText(*s);
    w.Put(std::int32_t(f.rate));
    w.Put(std::int32_t(f.bitDepth));
    w.Put(std::uint8_t(f.floatSamples));
    w.Put(std::int32_t(f.bitRateKbps));
    w.Put(std::uint8_t(f.variableBitRate));
    w.Put(std::int32_t(f.channels));
    w.Put(f.frames);
    const LoudnessFigures& l = a.loudness;
    for (double d : {l.integratedLufs, l.maxMomentaryLufs, l.maxShortTermLufs, l.wholeFileLufs,
                     l.samplePeak, l.seconds})
        w.Put(d);
    w.Put(std::uint8_t(l.measured));
    const Overview& o = a.overview;
    w.Put(std::int32_t(o.Rate()));
    w.Put(std::int32_t(o.Channels()));
    w.Put(o.Frames());
    w.Put(std::uint64_t(o.Fine().size()));
    w.PutBytes(o.Fine().data(), o.Fine().size() * sizeof(std::int16_t));
    return std::move(w.Bytes());
}

std::optional<Analysis> FromPayload(std::string_view payload) {
    Reader r(payload);
    Analysis a;
    FileFacts& f = a.facts;
    for (std::string* s :
         {&f.format, &f.description, &f.scene, &f.take, &f.note, &f.title, &f.artist})
        r.GetText(s);
    std::int32_t rate = 0, depth = 0, kbps = 0, channels = 0;
    std::uint8_t isFloat = 0, vbr = 0;
    r.Get(&rate);
    r.Get(&depth);
    r.Get(&isFloat);
    r.Get(&kbps);
    r.Get(&vbr);
    r.Get(&channels);
    r.Get(&f.frames);
    // Flags are 0 or 1: anything else is not an entry we wrote.
    if (isFloat > 1 || vbr > 1)
        return std::nullopt;
    f.rate = rate;
    f.bitDepth = depth;
    f.floatSamples = isFloat != 0;
    f.bitRateKbps = kbps;
    f.variableBitRate = vbr != 0;
    f.channels = channels;
    LoudnessFigures& l = a.loudness;
    for (double* d : {&l.integratedLufs, &l.maxMomentaryLufs, &l.maxShortTermLufs, &l.wholeFileLufs,
                      &l.samplePeak, &l.seconds})
        r.Get(d);
    std::uint8_t measured = 0;
    r.Get(&measured);
    if (measured > 1)
        return std::nullopt;
    l.measured = measured != 0;
    std::int32_t oRate = 0, oChannels = 0;
    std::int64_t oFrames = 0;
    std::uint64_t count = 0;
    r.Get(&oRate);
    r.Get(&oChannels);
    r.Get(&oFrames);
    r.Get(&count);
    if (r.Failed() || count > r.Left() / sizeof(std::int16_t) ||
        count * sizeof(std::int16_t) != r.Left())
        return std::nullopt;
    std::vector<std::int16_t> fine(count);
    if (!r.GetBytes(fine.data(), count * sizeof(std::int16_t)))
        return std::nullopt;
    if (oRate == 0 && oChannels == 0 && oFrames == 0 && count == 0) {
        a.overview = Overview();
    } else if (!Overview::FromStored(oRate, oChannels, oFrames, std::move(fine), &a.overview)) {
        return std::nullopt;
    }
    return a;
}

bool IsEntryName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n != kNameLength || std::strcmp(name + 16, kSuffix) != 0)
        return false;
    return std::all_of(name, name + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

std::string DefaultCacheFolder() {
    // XDG: an absolute $XDG_CACHE_HOME, else ~/.cache.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/sonivane";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/sonivane";
    return {};
}

AnalysisCache::AnalysisCache(std::string folder, std::int64_t limitBytes)
    : folder_(std::move(folder)), limitBytes_(limitBytes) {}

std::string AnalysisCache::EntryName(const FileKey& key) {
    Writer w;
    PutKey(w, key);
    const std::uint64_t h = Fnv1a64(w.Bytes().data(), w.Bytes().size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 0; i < 16; ++i)
        name[std::size_t(i)] = kHex[(h >> (60 - 4 * i)) & 0xF];
    return name + kSuffix;
}

std::string AnalysisCache::Encode(const FileKey& key, const Analysis& analysis) {
    const std::string payload = Payload(analysis);
    Writer w;
    w.PutBytes(kMagic, sizeof kMagic);
    w.Put(kVersion);
    PutKey(w, key);
    w.Put(std::uint64_t(payload.size()));
    w.Put(Fnv1a64(payload.data(), payload.size()));
    w.PutBytes(payload.data(), payload.size());
    return std::move(w.Bytes());
}

std::optional<Analysis> AnalysisCache::Decode(const FileKey& key, std::string_view bytes) {
    Reader r(bytes);
    char magic[sizeof kMagic] = {};
    std::uint32_t version = 0;
    FileKey stored;
    std::uint64_t payloadSize = 0, checksum = 0;
    if (!r.GetBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !r.Get(&version) || version != kVersion)
        return std::nullopt;
    r.Get(&stored.device);
    r.Get(&stored.inode);
    r.Get(&stored.size);
    r.Get(&stored.mtimeNs);
    r.Get(&stored.ctimeNs);
    r.GetText(&stored.path, kMaxPath);
    r.Get(&payloadSize);
    r.Get(&checksum);
    if (r.Failed() || stored != key || payloadSize != r.Left())
        return std::nullopt;
    const std::string_view payload = r.Rest();
    if (Fnv1a64(payload.data(), payload.size()) != checksum)
        return std::nullopt;
    return FromPayload(payload);
}

std::string AnalysisCache::EncodePayload(const Analysis& analysis) {
    return Payload(analysis);
}

std::optional<Analysis> AnalysisCache::DecodePayload(std::string_view payload) {
    return FromPayload(payload);
}

bool AnalysisCache::EnsureFolder() {
    if (folderMade_)
        return true;
    folderMade_ = MakeFolders(folder_);
    return folderMade_;
}

std::optional<Analysis> AnalysisCache::Load(const FileKey& key) {
    if (folder_.empty())
        return std::nullopt;
    const std::string path = PathOf(EntryName(key));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // A symbolic link in an entry's place is not ours to follow.
        if (errno == ELOOP)
            static_cast<void>(::unlink(path.c_str()));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        // Not ours: a directory or a device in its place.
        if (S_ISDIR(st.st_mode))
            static_cast<void>(::rmdir(path.c_str()));
        else
            static_cast<void>(::unlink(path.c_str()));
        return std::nullopt;
    }
    if (st.st_size <= 0 || st.st_size > kMaxEntryBytes) {
        static_cast<void>(::unlink(path.c_str()));
        return std::nullopt;
    }
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt; // a read error: leave the file, it may be fine later
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    std::optional<Analysis> a = Decode(key, bytes);
    if (!a) {
        if (::unlink(path.c_str()) == 0 && usedBytes_ >= 0)
            usedBytes_ -= std::int64_t(st.st_size);
        return std::nullopt;
    }
    // Recently used: the last to be evicted.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    static_cast<void>(::futimens(fd.get(), times));
    return a;
}

bool AnalysisCache::Store(const FileKey& key, const Analysis& analysis) {
    if (!EnsureFolder())
        return false;
    const std::string bytes = Encode(key, analysis);
    if (std::int64_t(bytes.size()) > kMaxEntryBytes || std::int64_t(bytes.size()) > limitBytes_)
        return false;
    const std::string name = EntryName(key);
    const std::string final = PathOf(name);
    // A name no other writer (thread or process) uses at the same time.
    const std::string temp =
        PathOf(".tmp-" + name + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return false;
    const bool written = WriteAll(fd.get(), bytes);
    const bool closed = ::close(fd.release()) == 0;
    struct stat old {};
    const bool replaced = ::lstat(final.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (!written || !closed || ::rename(temp.c_str(), final.c_str()) != 0) {
        static_cast<void>(::unlink(temp.c_str()));
        return false;
    }
    if (usedBytes_ >= 0)
        usedBytes_ += std::int64_t(bytes.size()) - (replaced ? std::int64_t(old.st_size) : 0);
    if (usedBytes_ < 0 || usedBytes_ > limitBytes_)
        Trim();
    return true;
}

void AnalysisCache::Trim() {
    std::lock_guard lock(trimMutex_);
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir)
        return;
    struct Item {
        std::string name;
        std::int64_t bytes;
        timespec mtime;
    };
    std::vector<Item> items;
    std::int64_t total = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, ".tmp-", 5) == 0) {
            // A writer that died before its rename left this; one still writing is recent.
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && st.st_mtim.tv_sec + kStaleTempSeconds < now.tv_sec)
                static_cast<void>(::unlinkat(::dirfd(dir), e->d_name, 0));
            continue;
        }
        if (!IsEntryName(e->d_name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        items.push_back({e->d_name, std::int64_t(st.st_size), st.st_mtim});
        total += std::int64_t(st.st_size);
    }
    ::closedir(dir);
    if (total > limitBytes_) {
        // Down to nine tenths, so that the next few stores do not trim again.
        const std::int64_t goal = limitBytes_ - limitBytes_ / 10;
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec
                                                    : a.mtime.tv_nsec < b.mtime.tv_nsec;
        });
        for (const Item& item : items) {
            if (total <= goal)
                break;
            if (::unlink(PathOf(item.name).c_str()) == 0)
                total -= item.bytes;
        }
    }
    usedBytes_ = total;
}

} // namespace sonivane
