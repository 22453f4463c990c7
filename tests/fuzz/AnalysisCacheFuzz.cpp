// Arbitrary bytes as an analysis cache entry, as its payload, and as an iXML chunk: never
// a crash, an overlong read or a field beyond its bound; whatever decodes encodes back to
// the same bytes.
#include "analysis/AnalysisCache.h"
#include "analysis/Ixml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace sonivane {
namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void Consistent(const Analysis& a) {
    const Overview& o = a.overview;
    // Every column of a decoded overview lies in -1..1, wherever it is asked.
    for (std::int64_t at : {std::int64_t(0), o.Frames() / 3, o.Frames() - 1}) {
        for (int ch = 0; ch < o.Channels(); ++ch) {
            const Overview::Range r = o.Column(ch, at, at + 1000);
            Check(r.min >= -1 && r.max <= 1, "column out of range");
        }
    }
}

} // namespace
} // namespace sonivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonivane;
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const FileKey key{0, 0, 0, 0, ""};
    switch (data[0] % 3) {
    case 0:
        if (const std::optional<Analysis> a = AnalysisCache::Decode(key, bytes)) {
            Consistent(*a);
            Check(AnalysisCache::Encode(key, *a) == bytes, "entry does not encode back");
        }
        break;
    case 1:
        if (const std::optional<Analysis> a = AnalysisCache::DecodePayload(bytes)) {
            Consistent(*a);
            const std::string again = AnalysisCache::EncodePayload(*a);
            Check(again == bytes, "payload does not encode back");
            const std::optional<Analysis> b =
                AnalysisCache::Decode(key, AnalysisCache::Encode(key, *a));
            Check(b && b->overview == a->overview && b->facts == a->facts, "round trip");
        }
        break;
    default: {
        const IxmlFields f = ParseIxml(bytes);
        Check(f.scene.size() <= kMaxIxmlField && f.take.size() <= kMaxIxmlField &&
                  f.note.size() <= kMaxIxmlField,
              "iXML field beyond its bound");
        break;
    }
    }
    return 0;
}
