#include "platform/profile/ProfileText.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace sonivane {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsSpace(char c) {
    return IsBlank(c) || IsLineEnd(c);
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Length of the line end at pos: CR LF is one line end, a lone CR or LF another.
std::size_t LineEndLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !IsLineEnd(text[pos]))
        return 0;
    return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

// The line end nearest before pos, "\n" when there is none.
std::string_view LineEndBefore(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos; i > 0; --i) {
        const char c = text[i - 1];
        if (c == '\n')
            return i >= 2 && text[i - 2] == '\r' ? "\r\n" : "\n";
        if (c == '\r')
            return "\r";
    }
    return "\n";
}

std::string_view TrimBlanksRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The value a key line holds as the reader gives it: one pair of quotes taken off.
std::string_view ReadValue(std::string_view written) {
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"')
        return written.substr(1, written.size() - 2);
    return written;
}

// A key line of the wanted section.
struct KeyLine {
    std::string_view key;
    std::size_t valueBegin; // the value as written: after '=' and blanks,
    std::size_t valueEnd;   // before the blanks that end the line
};

struct Section {
    std::vector<KeyLine> keys; // in file order, all sections of the name together
    bool found = false;
    std::size_t end = 0;     // where the line of the section's last key or header ends
    bool openHeader = false; // the text ends in '[' and blanks, which take in the next line
};

// Finds the key lines of `name` the way the reader parses the text: a token starts after any
// blanks and line ends; ';' or '#' starts a comment line; '[' a header, whose name may start on
// a later line and must end in ']' before the line does (else the keys that follow belong to
// no section of ours); anything else is a key line when it holds '=' after a non-empty key.
Section FindSection(std::string_view text, std::string_view name) {
    Section section;
    bool inside = false;
    std::size_t pos = 0;
    const auto skipToLineEnd = [&] {
        while (pos < text.size() && !IsLineEnd(text[pos]))
            ++pos;
    };
    for (;;) {
        while (pos < text.size() && IsSpace(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        const char first = text[pos];
        if (first == ';' || first == '#') {
            skipToLineEnd();
            continue;
        }
        if (first == '[') {
            ++pos;
            while (pos < text.size() && IsSpace(text[pos]))
                ++pos;
            const std::size_t nameBegin = pos;
            section.openHeader = pos == text.size();
            while (pos < text.size() && text[pos] != ']' && !IsLineEnd(text[pos]))
                ++pos;
            if (pos == text.size() || text[pos] != ']') {
                inside = false;
                continue;
            }
            inside =
                SameProfileName(TrimBlanksRight(text.substr(nameBegin, pos - nameBegin)), name);
            skipToLineEnd();
            if (inside) {
                section.found = true;
                section.end = pos;
            }
            continue;
        }
        const std::size_t keyBegin = pos;
        while (pos < text.size() && text[pos] != '=' && !IsLineEnd(text[pos]))
            ++pos;
        if (pos == text.size() || text[pos] != '=')
            continue; // a line without '='
        if (pos == keyBegin) {
            skipToLineEnd(); // an empty key
            continue;
        }
        const std::string_view key = TrimBlanksRight(text.substr(keyBegin, pos - keyBegin));
        ++pos;
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        const std::size_t valueBegin = pos;
        skipToLineEnd();
        const std::size_t valueEnd =
            valueBegin + TrimBlanksRight(text.substr(valueBegin, pos - valueBegin)).size();
        if (inside) {
            section.keys.push_back({key, valueBegin, valueEnd});
            section.end = pos;
        }
        pos += LineEndLength(text, pos);
    }
    return section;
}

// Bytes to put in place of [pos, pos + length).
struct Change {
    std::size_t pos;
    std::size_t length;
    std::string text;
};

} // namespace

bool SameProfileName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::string QuoteProfileValue(std::string_view value) {
    if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
        return '"' + std::string(value) + '"';
    return std::string(value);
}

std::string SetProfileValues(std::string_view data, std::string_view sectionName,
                             const std::vector<ProfileSetting>& settings) {
    // The reader skips a byte order mark and stops at a NUL; both stay as they are.
    const std::size_t begin =
        data.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    const std::size_t nul = data.find('\0', begin);
    const std::string_view text =
        data.substr(begin, (nul == std::string_view::npos ? data.size() : nul) - begin);

    const Section section = FindSection(text, sectionName);
    std::vector<Change> changes;
    std::vector<const ProfileSetting*> missing;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const ProfileSetting& setting = *it;
        // Of one key set twice, the later value counts.
        if (std::any_of(it + 1, settings.end(), [&](const ProfileSetting& s) {
                return SameProfileName(s.key, setting.key);
            }))
            continue;
        const auto last =
            std::find_if(section.keys.rbegin(), section.keys.rend(), [&](const KeyLine& line) {
                return SameProfileName(line.key, setting.key);
            });
        if (last == section.keys.rend()) {
            missing.push_back(&setting);
            continue;
        }
        const std::string_view written =
            text.substr(last->valueBegin, last->valueEnd - last->valueBegin);
        if (ReadValue(written) != setting.value)
            changes.push_back({last->valueBegin, written.size(), QuoteProfileValue(setting.value)});
    }

    if (!missing.empty()) {
        std::vector<std::string> lines;
        if (!section.found) {
            // A header left open at the end would take ours in as its name: an empty comment
            // line closes it first.
            if (section.openHeader)
                lines.push_back(";");
            lines.push_back('[' + std::string(sectionName) + ']');
        }
        for (const ProfileSetting* setting : missing)
            lines.push_back(setting->key + '=' + QuoteProfileValue(setting->value));
        // After the section's last line and its line end, or at the end of the text.
        std::size_t at = text.size();
        if (section.found)
            at = section.end + LineEndLength(text, section.end);
        const std::string_view lineEnd = LineEndBefore(text, at);
        const bool afterLineEnd = at == 0 || IsLineEnd(text[at - 1]);
        std::string added;
        for (const std::string& line : lines) {
            if (!afterLineEnd)
                added += lineEnd;
            added += line;
            if (afterLineEnd)
                added += lineEnd;
        }
        changes.push_back({at, 0, std::move(added)});
    }

    // Replacements end before the line end where additions start; at one place (an empty
    // value at the end of the text) the replacement comes first.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.pos < b.pos; });
    std::string result(data.substr(0, begin));
    std::size_t done = 0;
    for (const Change& change : changes) {
        result.append(text.substr(done, change.pos - done));
        result.append(change.text);
        done = change.pos + change.length;
    }
    result.append(text.substr(done));
    result.append(data.substr(begin + text.size()));
    return result;
}

} // namespace sonivane
