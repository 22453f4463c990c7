// The bytes of a cache entry stay those that earlier versions wrote and read: an entry
// written before an update is still a hit after it, and one written after it reads back in
// the version before. Any change of the layout must come with a new version number.
#include "analysis/AnalysisCache.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace sonivane {
namespace {

// Every field set, none to its default, the overview from fixed samples.
Analysis EveryField() {
    Analysis a;
    FileFacts& f = a.facts;
    f.format = "WAV";
    f.rate = 48000;
    f.bitDepth = 24;
    f.floatSamples = true;
    f.bitRateKbps = 320;
    f.variableBitRate = true;
    f.channels = 2;
    f.frames = 4800;
    f.description = "bext";
    f.scene = "12A";
    f.take = "3";
    f.note = std::string("a \0 b \xff", 7);
    f.title = "title";
    f.artist = "artist";
    a.overview = Overview(48000, 2);
    std::vector<float> s(4800 * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(int(i % 17) - 8) / 8.0f;
    a.overview.Add(s.data(), 4800);
    a.overview.Finish();
    LoudnessFigures& l = a.loudness;
    l.integratedLufs = -23.5;
    l.maxMomentaryLufs = -20.25;
    l.maxShortTermLufs = -21.125;
    l.wholeFileLufs = -22.0;
    l.samplePeak = 0.875;
    l.seconds = 0.1;
    l.measured = true;
    return a;
}

std::string Hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

TEST(CacheEntry, TheBytesOnDiskAreThoseOfEarlierVersions) {
    const FileKey key{
        0x0102030405060708ull, 99, 1234567, 1700000000123456789ll, "/music/take \"1\"\n.wav",
        1700000000987654321ll};
    const Analysis a = EveryField();
    const std::string entry = AnalysisCache::Encode(key, a);
    const std::string payload = AnalysisCache::EncodePayload(a);
    EXPECT_EQ(entry.size(), 400u);
    EXPECT_EQ(Hex(Fnv1a64(entry.data(), entry.size())), "5f54772195717118");
    EXPECT_EQ(payload.size(), 308u);
    EXPECT_EQ(Hex(Fnv1a64(payload.data(), payload.size())), "f05d4b39b3a3331f");
    EXPECT_EQ(AnalysisCache::EntryName(key), "f17bc68987f8b620");
    // The entry ends with the payload, and both read back to the same analysis.
    EXPECT_EQ(entry.substr(entry.size() - payload.size()), payload);
    const std::optional<Analysis> back = AnalysisCache::Decode(key, entry);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->facts, a.facts);
    EXPECT_EQ(back->overview, a.overview);
    EXPECT_EQ(AnalysisCache::Encode(key, *back), entry);
}

} // namespace
} // namespace sonivane
