/*
 * Turns one command text into a Command and an MCI error code in two steps: SplitWords breaks it
 * into blank-separated words, marking the double-quoted ones, and ParseCommand matches the first
 * word against the verbs. Is compares keywords without regard to case and refuses quoted words, so
 * a quoted name never acts as a keyword. Open reads its element and then alias/type pairs; every
 * other verb has a fixed word count that is checked before its arguments are read.
 */
#include "platform/media/CommandParser.h"

#include "platform/media/MediaChannel.h"

#include <charconv>
#include <optional>
#include <vector>

namespace sonivane {
namespace {

// The text holds the word without its quotes or escapes; quoted makes Is and ParseDecimal refuse
// the word.
struct Word {
    std::string text;
    bool quoted = false;
};

// A newline or carriage return is not blank, so it stays inside a word.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits the text into words; nullopt for an unterminated quote, a bad escape or a
// quote glued to another word.
std::optional<std::vector<Word>> SplitWords(std::string_view text) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        Word w;
        if (text[i] == '"') {
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // Only a backslash or a quote may follow a backslash; "a\b", or a backslash at
                    // the end of the text, rejects the whole line.
                    if (i >= text.size() || (text[i] != '\\' && text[i] != '"'))
                        return std::nullopt;
                    w.text += text[i++];
                } else if (c == '\0') {
                    return std::nullopt;
                } else {
                    w.text += c;
                }
            }
            // The closing quote must end the word, so "a"b or a quote left open rejects the line.
            if (!closed || (i < text.size() && !IsBlank(text[i])))
                return std::nullopt;
        } else {
            while (i < text.size() && !IsBlank(text[i])) {
                // A quote inside an unquoted word, as in ab"c, rejects the line.
                if (text[i] == '"' || text[i] == '\0')
                    return std::nullopt;
                w.text += text[i++];
            }
        }
        words.push_back(std::move(w));
    }
    return words;
}

// ASCII only and independent of the locale; every other byte, UTF-8 included, passes unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when the word is the keyword (letter case ignored); quoted words never are.
bool Is(const Word& w, std::string_view keyword) {
    if (w.quoted || w.text.size() != keyword.size())
        return false;
    // Only the word is lowered, so keyword must be given in lower case.
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if (Lower(w.text[i]) != keyword[i])
            return false;
    return true;
}

std::optional<std::uint64_t> ParseDecimal(const Word& w) {
    if (w.quoted || w.text.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    const char* end = w.text.data() + w.text.size();
    // Only plain digits pass: "-5", "+5" and values beyond 64 bits fail, and ptr != end rejects
    // trailing text such as "12a".
    const auto [ptr, ec] = std::from_chars(w.text.data(), end, v);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return v;
}

ParsedCommand Fail(std::uint32_t error) {
    return ParsedCommand{error, {}};
}

ParsedCommand ParseOpen(const std::vector<Word>& w) {
    if (w.size() < 2)
        return Fail(MCIERR_MISSING_PARAMETER);
    Command c;
    c.verb = CommandVerb::Open;
    // The second word is the element whatever it says, so "open alias alias v" opens a file named
    // alias.
    c.element = w[1].text;
    bool haveAlias = false, haveType = false;
    for (std::size_t i = 2; i < w.size(); i += 2) {
        // A keyword with no value, as in "open f alias", is a missing parameter.
        if (i + 1 >= w.size())
            return Fail(MCIERR_MISSING_PARAMETER);
        // A repeated alias or type falls through to the else branch and is a bad parameter.
        if (Is(w[i], "alias") && !haveAlias) {
            haveAlias = true;
            c.alias = w[i + 1].text;
        } else if (Is(w[i], "type") && !haveType) {
            haveType = true;
            // Any other type word, a quoted "mpegvideo2" included, gives Other.
            c.type = Is(w[i + 1], "mpegvideo2") ? DeviceType::MpegVideo2 : DeviceType::Other;
        } else {
            return Fail(MCIERR_BAD_PARAMETER);
        }
    }
    // A quoted empty alias "" counts as missing.
    if (!haveAlias || c.alias.empty())
        return Fail(MCIERR_MISSING_PARAMETER);
    return ParsedCommand{MCI_OK, std::move(c)};
}

} // namespace

ParsedCommand ParseCommand(std::string_view text) {
    const auto split = SplitWords(text);
    if (!split)
        return Fail(MCIERR_BAD_PARAMETER);
    const std::vector<Word>& w = *split;
    if (w.empty())
        return Fail(MCIERR_UNRECOGNIZED_COMMAND);
    if (Is(w[0], "open"))
        return ParseOpen(w);

    Command c;
    // The count includes the verb: "play v" is 2, "status v length" 3, "seek v to 100" and "set v
    // loop on" 4.
    std::size_t expected = 2;
    if (Is(w[0], "play"))
        c.verb = CommandVerb::Play;
    else if (Is(w[0], "pause"))
        c.verb = CommandVerb::Pause;
    else if (Is(w[0], "resume"))
        c.verb = CommandVerb::Resume;
    else if (Is(w[0], "stop"))
        c.verb = CommandVerb::Stop;
    else if (Is(w[0], "close"))
        c.verb = CommandVerb::Close;
    else if (Is(w[0], "status")) {
        c.verb = CommandVerb::Status;
        expected = 3;
    } else if (Is(w[0], "seek")) {
        c.verb = CommandVerb::Seek;
        expected = 4;
    } else if (Is(w[0], "set")) {
        c.verb = CommandVerb::Set;
        expected = 4;
    } else
        return Fail(MCIERR_UNRECOGNIZED_COMMAND);

    // Too few words is a missing parameter; too many, as in "play v now", is a bad parameter.
    if (w.size() < expected)
        return Fail(MCIERR_MISSING_PARAMETER);
    if (w.size() > expected)
        return Fail(MCIERR_BAD_PARAMETER);
    c.alias = w[1].text;
    if (c.alias.empty())
        return Fail(MCIERR_MISSING_PARAMETER);
    if (c.verb == CommandVerb::Status) {
        if (Is(w[2], "position"))
            c.item = StatusItem::Position;
        else if (Is(w[2], "length"))
            c.item = StatusItem::Length;
        else if (Is(w[2], "loop"))
            c.item = StatusItem::Loop;
        else
            return Fail(MCIERR_BAD_PARAMETER);
    } else if (c.verb == CommandVerb::Seek) {
        // The milliseconds are kept as given; they are not checked against any length here.
        const auto ms = ParseDecimal(w[3]);
        if (!Is(w[2], "to") || !ms)
            return Fail(MCIERR_BAD_PARAMETER);
        c.seekMs = *ms;
    } else if (c.verb == CommandVerb::Set) {
        // "set voice1 loop on": the file plays over and over, its end followed by its start.
        if (!Is(w[2], "loop") || !(Is(w[3], "on") || Is(w[3], "off")))
            return Fail(MCIERR_BAD_PARAMETER);
        c.loop = Is(w[3], "on");
    }
    return ParsedCommand{MCI_OK, std::move(c)};
}

} // namespace sonivane
