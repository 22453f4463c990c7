// Arbitrary bytes as a media channel command, and as the file name of an open command.
#include "platform/files/NativePath.h"
#include "platform/media/CommandParser.h"
#include "platform/media/MediaChannel.h"
#include "playback/MciStrings.h"

#include <cstddef>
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

// Each quote and backslash gets a backslash before it, so a"b becomes "a\"b" and the parser can
// read the exact name back.
std::string Quoted(std::string_view word) {
    std::string q = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

const char* VerbWord(CommandVerb v) {
    switch (v) {
    case CommandVerb::Open:
        return "open";
    case CommandVerb::Play:
        return "play";
    case CommandVerb::Pause:
        return "pause";
    case CommandVerb::Resume:
        return "resume";
    case CommandVerb::Stop:
        return "stop";
    case CommandVerb::Close:
        return "close";
    case CommandVerb::Status:
        return "status";
    case CommandVerb::Seek:
        return "seek";
    case CommandVerb::Set:
        return "set";
    }
    // Reached only for a value that no case names.
    return "";
}

// The command written back with every name quoted; it must read as the same command.
std::string Rewrite(const Command& c) {
    // For example, an Open with element a.wav, alias x and a Plain type gives open "a.wav" alias
    // "x"; a Plain type adds no type word.
    std::string t = VerbWord(c.verb);
    if (c.verb == CommandVerb::Open) {
        t += ' ' + Quoted(c.element) + " alias " + Quoted(c.alias);
        if (c.type == DeviceType::MpegVideo2)
            t += " type MPEGVideo2";
        else if (c.type == DeviceType::Other)
            t += " type AVIVideo";
        return t;
    }
    // Every other verb is followed by its alias, then its own argument: Status ends in an item
    // word, with position for any item other than Length or Loop; a Seek to 1500 ms ends in to
    // 1500.
    t += ' ' + Quoted(c.alias);
    if (c.verb == CommandVerb::Status)
        t += c.item == StatusItem::Length ? " length"
             : c.item == StatusItem::Loop ? " loop"
                                          : " position";
    else if (c.verb == CommandVerb::Seek)
        t += " to " + std::to_string(c.seekMs);
    else if (c.verb == CommandVerb::Set)
        t += c.loop ? " loop on" : " loop off";
    return t;
}

// Every field is compared, even ones the verb does not use, so both parses must leave those fields
// at the same values.
bool Same(const Command& a, const Command& b) {
    return a.verb == b.verb && a.alias == b.alias && a.element == b.element && a.type == b.type &&
           a.item == b.item && a.seekMs == b.seekMs && a.loop == b.loop;
}

} // namespace
} // namespace sonivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonivane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The raw bytes are parsed first as a command, with no filtering.
    const ParsedCommand parsed = ParseCommand(text);
    if (parsed.error == MCI_OK) {
        const Command& c = parsed.command;
        Check(!c.alias.empty(), "a valid command has an alias");
        // Reading the rewritten text back tests that quoting and parsing are consistent for every
        // accepted command.
        const ParsedCommand again = ParseCommand(Rewrite(c));
        Check(again.error == MCI_OK && Same(again.command, c), "rewritten command reads the same");
    } else {
        // Any rejected input must report one of the parser's three error codes.
        Check(parsed.error == MCIERR_UNRECOGNIZED_COMMAND || parsed.error == MCIERR_BAD_PARAMETER ||
                  parsed.error == MCIERR_MISSING_PARAMETER,
              "a parse error is one of the parser's codes");
    }

    // The same bytes as a file name (which holds no NUL), quoted as the window quotes it:
    // whatever it holds, the command opens exactly that name under the window's alias.
    const std::string_view name = text.substr(0, text.find('\0'));
    // The element is compared with the raw bytes, so turning bytes into a path and quoting that
    // path must give back exactly the same bytes.
    const QString path = fromNative(QByteArray(name.data(), qsizetype(name.size())));
    // With the empty suffix the parsed type must be Plain, and with the other suffix it must be
    // MpegVideo2.
    for (const char* suffix : {"", " type MPEGVideo2"}) {
        const ParsedCommand open =
            ParseCommand("open " + QuoteForCommand(path) + " alias voice1" + suffix);
        Check(open.error == MCI_OK, "a quoted file name opens");
        Check(open.command.verb == CommandVerb::Open && open.command.element == name &&
                  open.command.alias == "voice1" &&
                  open.command.type == (*suffix ? DeviceType::MpegVideo2 : DeviceType::Plain),
              "a quoted file name opens that very file");
    }
    return 0;
}
