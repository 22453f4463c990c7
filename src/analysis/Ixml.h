#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonivane {

// The SCENE, TAKE and NOTE of an iXML document, read leniently: the first of each, its
// character data with the five XML entities decoded, at most kMaxIxmlField bytes each.
struct IxmlFields {
    std::string scene, take, note;
};
IxmlFields ParseIxml(std::string_view xml);
constexpr std::size_t kMaxIxmlField = 1024;

} // namespace sonivane
