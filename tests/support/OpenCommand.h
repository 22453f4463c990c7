#pragma once

#include <string>

namespace sonivane::test {

// The open command as the window sends it.
inline std::string Quote(const std::string& path) {
    std::string q = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"')
            q += '\\';
        q += c;
    }
    return q + '"';
}

inline std::string OpenCmd(const std::string& path, const std::string& suffix = "") {
    return "open " + Quote(path) + " alias voice1" + suffix;
}

} // namespace sonivane::test
