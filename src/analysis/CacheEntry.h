#pragma once

#include "analysis/Analysis.h"
#include "analysis/FileKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonivane {

// The bytes of one analysis in the disk cache, in the machine's own byte order (the
// cache never leaves it): a magic, the format version, the key it was made for, the
// payload's size and checksum, then the payload (the facts, the loudness, the overview).
// Each field is listed once (CacheEntry.cpp), for the writing and the reading alike.
// Reading checks every bound and gives nullopt for anything it did not write.
constexpr std::uint32_t kCacheEntryVersion = 2; // 2: the key holds the ctime

std::string EncodeCacheEntry(const FileKey& key, const Analysis& analysis);
std::optional<Analysis> DecodeCacheEntry(const FileKey& key, std::string_view bytes);
std::string EncodeCachePayload(const Analysis& analysis);
std::optional<Analysis> DecodeCachePayload(std::string_view payload);
// The hash of the key's bytes as an entry holds them: the entry's id.
std::uint64_t CacheKeyHash(const FileKey& key);

} // namespace sonivane
