#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonivane {

// A key and the value to give it, as the file's own bytes.
struct ProfileSetting {
    std::string key;
    std::string value;
};

// Edits the text of a profile file in place of writing it anew, so that a hand-edited file
// keeps its comments, odd lines, blanks, byte order mark and line ends.
//
// The text is read as CSimpleIniA reads it (one key per line, no multi-line values, quotes
// taken off a value): after a byte order mark and up to the first NUL; sections and keys
// matched without regard to ASCII letter case; sections of one name merged; of duplicate keys
// the last one counts. Returns the text with each setting given to its key in `section`:
// - a key the section has: only its value's bytes change (on the last of duplicates), the
//   blanks around the value and the line end stay; a value that already reads as wanted is
//   left as it is written;
// - a missing key: a "key=value" line after the last key line of the last such section (after
//   its header when it has no keys), before any comments or blank lines that follow;
// - a missing section: its header and keys at the end of the text (after a line ";" when the
//   text ends in an open "[", which would otherwise take the header in as its name).
// New lines take the line end of the line they follow (the nearest line end before them, "\n"
// when the text has none). A text without a final line end keeps lacking one: new lines then go
// after a line end of their own. Values must be storable (see ProfileFile::CanStore); they are
// written by QuoteProfileValue.
std::string SetProfileValues(std::string_view data, std::string_view section,
                             const std::vector<ProfileSetting>& settings);

// True when two section or key names are one to the reader: equal but for ASCII letter case.
bool SameProfileName(std::string_view a, std::string_view b);

// The value as written after "key=": in double quotes when it begins or ends with a blank,
// which the reader would otherwise trim.
std::string QuoteProfileValue(std::string_view value);

} // namespace sonivane
