#include "analysis/CacheEntry.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace sonivane {
namespace {

constexpr char kMagic[8] = {'S', 'V', 'N', 'A', 'N', 'A', 'L', 'Y'};
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxText = 64 * 1024;

// Puts the fields as they are listed.
class Writer {
public:
    template <typename T> void Plain(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // A field kept in memory as U, stored as T.
    template <typename T, typename U> void As(const U& v) { Plain(T(v)); }
    void Flag(bool b) { Plain(std::uint8_t(b)); }
    // Cut at kMaxText; a reader takes up to max (a longer one fails the entry).
    void Text(const std::string& s, std::size_t /*max*/) {
        const std::size_t n = std::min(s.size(), kMaxText);
        Plain(std::uint32_t(n));
        out_.append(s.data(), n);
    }
    void Bytes(const void* p, std::size_t n) {
        if (n > 0) // p may be an empty vector's null data()
            out_.append(static_cast<const char*>(p), n);
    }
    void Shape(const Overview& o) {
        Plain(std::int32_t(o.Rate()));
        Plain(std::int32_t(o.Channels()));
        Plain(o.Frames());
        Plain(std::uint64_t(o.Fine().size()));
        Bytes(o.Fine().data(), o.Fine().size() * sizeof(std::int16_t));
    }
    std::string& Out() { return out_; }

private:
    std::string out_;
};

// Gets the fields as they are listed; any read past the end or out of bounds fails the
// whole reader.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <typename T> void Plain(T& v) {
        if (in_.size() - at_ < sizeof(T)) {
            fail_ = true;
            return;
        }
        std::memcpy(&v, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
    }
    template <typename T, typename U> void As(U& v) {
        T stored = 0;
        Plain(stored);
        v = U(stored);
    }
    // Flags are 0 or 1: anything else is not an entry we wrote.
    void Flag(bool& b) {
        std::uint8_t stored = 0;
        Plain(stored);
        fail_ = fail_ || stored > 1;
        b = stored != 0;
    }
    void Text(std::string& s, std::size_t max) {
        std::uint32_t n = 0;
        Plain(n);
        if (fail_ || n > max || in_.size() - at_ < n) {
            fail_ = true;
            return;
        }
        s.assign(in_.data() + at_, n);
        at_ += n;
    }
    void Bytes(void* p, std::size_t n) {
        if (n == 0)
            return; // p may be an empty vector's null data()
        if (in_.size() - at_ < n) {
            fail_ = true;
            return;
        }
        std::memcpy(p, in_.data() + at_, n);
        at_ += n;
    }
    // The overview comes last and fills the rest exactly.
    void Shape(Overview& o) {
        std::int32_t rate = 0, channels = 0;
        std::int64_t frames = 0;
        std::uint64_t count = 0;
        Plain(rate);
        Plain(channels);
        Plain(frames);
        Plain(count);
        if (fail_ || count > Left() / sizeof(std::int16_t) ||
            count * sizeof(std::int16_t) != Left()) {
            fail_ = true;
            return;
        }
        std::vector<std::int16_t> fine(count);
        Bytes(fine.data(), count * sizeof(std::int16_t));
        if (rate == 0 && channels == 0 && frames == 0 && count == 0)
            o = Overview();
        else if (!fail_ && !Overview::FromStored(rate, channels, frames, std::move(fine), &o))
            fail_ = true;
    }
    std::string_view Rest() const { return in_.substr(at_); }
    std::size_t Left() const { return in_.size() - at_; }
    bool Failed() const { return fail_; }

private:
    std::string_view in_;
    std::size_t at_ = 0;
    bool fail_ = false;
};

// The fields of a key and of a payload, in their order in the bytes: the one list both
// the Writer (K, A const) and the Reader walk.
template <typename Io, typename K> void KeyFields(Io& io, K& key) {
    io.Plain(key.device);
    io.Plain(key.inode);
    io.Plain(key.size);
    io.Plain(key.mtimeNs);
    io.Plain(key.ctimeNs);
    io.Text(key.path, kMaxPath);
}

template <typename Io, typename A> void PayloadFields(Io& io, A& a) {
    auto& f = a.facts;
    for (auto* s : {&f.format, &f.description, &f.scene, &f.take, &f.note, &f.title, &f.artist})
        io.Text(*s, kMaxText);
    io.template As<std::int32_t>(f.rate);
    io.template As<std::int32_t>(f.bitDepth);
    io.Flag(f.floatSamples);
    io.template As<std::int32_t>(f.bitRateKbps);
    io.Flag(f.variableBitRate);
    io.template As<std::int32_t>(f.channels);
    io.Plain(f.frames);
    auto& l = a.loudness;
    for (auto* d : {&l.integratedLufs, &l.maxMomentaryLufs, &l.maxShortTermLufs, &l.wholeFileLufs,
                    &l.samplePeak, &l.seconds})
        io.Plain(*d);
    io.Flag(l.measured);
    io.Shape(a.overview);
}

} // namespace

std::string EncodeCachePayload(const Analysis& analysis) {
    Writer w;
    PayloadFields(w, analysis);
    return std::move(w.Out());
}

std::optional<Analysis> DecodeCachePayload(std::string_view payload) {
    Reader r(payload);
    Analysis a;
    PayloadFields(r, a);
    if (r.Failed())
        return std::nullopt;
    return a;
}

std::string EncodeCacheEntry(const FileKey& key, const Analysis& analysis) {
    const std::string payload = EncodeCachePayload(analysis);
    Writer w;
    w.Bytes(kMagic, sizeof kMagic);
    w.Plain(kCacheEntryVersion);
    KeyFields(w, key);
    w.Plain(std::uint64_t(payload.size()));
    w.Plain(Fnv1a64(payload.data(), payload.size()));
    w.Bytes(payload.data(), payload.size());
    return std::move(w.Out());
}

std::optional<Analysis> DecodeCacheEntry(const FileKey& key, std::string_view bytes) {
    Reader r(bytes);
    char magic[sizeof kMagic] = {};
    std::uint32_t version = 0;
    r.Bytes(magic, sizeof magic);
    r.Plain(version);
    if (r.Failed() || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        version != kCacheEntryVersion)
        return std::nullopt;
    FileKey stored;
    std::uint64_t payloadSize = 0, checksum = 0;
    KeyFields(r, stored);
    r.Plain(payloadSize);
    r.Plain(checksum);
    if (r.Failed() || stored != key || payloadSize != r.Left())
        return std::nullopt;
    const std::string_view payload = r.Rest();
    if (Fnv1a64(payload.data(), payload.size()) != checksum)
        return std::nullopt;
    return DecodeCachePayload(payload);
}

std::uint64_t CacheKeyHash(const FileKey& key) {
    Writer w;
    KeyFields(w, key);
    return Fnv1a64(w.Out().data(), w.Out().size());
}

} // namespace sonivane
