// The media channel's command texts: what the parser reads, and the plain text of each error.
#include "platform/media/CommandParser.h"
#include "platform/media/MediaChannel.h"
#include "support/OpenCommand.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace sonivane {
namespace {

using test::OpenCmd;

// Each row gives a text and the error it must give; verb and alias are compared only for rows
// whose error is 0.
TEST(CommandParser, ReadsTheCommandsTheWindowSends) {
    struct Case {
        const char* text;
        std::uint32_t error;
        CommandVerb verb;
        const char* alias;
    };
    // The rows show verbs and words matched without regard to case and extra spaces ignored; too
    // few words give MCIERR_MISSING_PARAMETER, while an extra word, an unknown word, a quoted loop
    // value, a negative, non-numeric or oversized seek, an unclosed quote, a backslash before x,
    // text touching a closing quote, or alias given twice give MCIERR_BAD_PARAMETER.
    const Case cases[] = {
        {"play voice1", 0, CommandVerb::Play, "voice1"},
        {"PLAY  voice1 ", 0, CommandVerb::Play, "voice1"},
        {"pause voice1", 0, CommandVerb::Pause, "voice1"},
        {"resume voice1", 0, CommandVerb::Resume, "voice1"},
        {"stop voice1", 0, CommandVerb::Stop, "voice1"},
        {"close voice1", 0, CommandVerb::Close, "voice1"},
        {"status voice1 Position", 0, CommandVerb::Status, "voice1"},
        {"status voice1 Length", 0, CommandVerb::Status, "voice1"},
        {"seek voice1 to 1234", 0, CommandVerb::Seek, "voice1"},
        {"set voice1 loop on", 0, CommandVerb::Set, "voice1"},
        {"SET voice1 Loop OFF", 0, CommandVerb::Set, "voice1"},
        {"status voice1 loop", 0, CommandVerb::Status, "voice1"},
        {"", MCIERR_UNRECOGNIZED_COMMAND, CommandVerb::Close, ""},
        {"rewind voice1", MCIERR_UNRECOGNIZED_COMMAND, CommandVerb::Close, ""},
        {"play", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"play voice1 now", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"status voice1", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"status voice1 volume", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"seek voice1 to", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"seek voice1 to -5", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"seek voice1 to 12x", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"seek voice1 to 99999999999999999999999", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"seek voice1 from 5", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"set voice1 loop", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"set voice1 loop yes", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"set voice1 loop \"on\"", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"set voice1 volume on", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"set voice1 loop on now", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"open \"a.wav\"", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"open \"a.wav\" alias", MCIERR_MISSING_PARAMETER, CommandVerb::Close, ""},
        {"open \"a.wav alias voice1", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"open \"a\\x.wav\" alias voice1", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"open \"a.wav\"x alias voice1", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
        {"open \"a.wav\" alias voice1 alias voice2", MCIERR_BAD_PARAMETER, CommandVerb::Close, ""},
    };
    for (const Case& c : cases) {
        const ParsedCommand p = ParseCommand(c.text);
        EXPECT_EQ(p.error, c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(p.command.verb, c.verb) << c.text;
            EXPECT_EQ(p.command.alias, c.alias) << c.text;
        }
    }
    // Values that only some verbs carry, checked on single texts: the seek target in ms, the
    // status item and the loop flag.
    EXPECT_EQ(ParseCommand("seek voice1 to 1234").command.seekMs, 1234u);
    EXPECT_EQ(ParseCommand("status voice1 Length").command.item, StatusItem::Length);
    EXPECT_EQ(ParseCommand("status voice1 loop").command.item, StatusItem::Loop);
    EXPECT_TRUE(ParseCommand("set voice1 loop on").command.loop);
    EXPECT_FALSE(ParseCommand("SET voice1 Loop OFF").command.loop);
}

// Each name, even one holding quotes, backslashes, a line break, bytes that are not UTF-8 or words
// like alias and type, must come back byte for byte as element with alias voice1, so no name can
// change the open's options.
TEST(CommandParser, NoFileNameChangesTheOpen) {
    const std::string names[] = {
        "/m/a b.wav",
        "/m/alias voice2 type AVIVideo",
        "/m/\" alias voice2 \".wav",
        "/m/back\\slash\\\" type MPEGVideo2",
        "/m/line\nbreak.wav",
        "/m/\xff\xfe latin\xe9.wav",
        "\\",
        "\"",
    };
    for (const std::string& name : names) {
        // Each name is tried with no type, MPEGVideo2 and AVIVideo after the alias.
        for (const char* suffix : {"", " type MPEGVideo2", " type AVIVideo"}) {
            const ParsedCommand p = ParseCommand(OpenCmd(name, suffix));
            ASSERT_EQ(p.error, 0u) << name;
            EXPECT_EQ(p.command.verb, CommandVerb::Open);
            EXPECT_EQ(p.command.element, name);
            EXPECT_EQ(p.command.alias, "voice1");
            // No suffix gives Plain, a suffix containing MPEG gives MpegVideo2, and any other
            // type, such as " type AVIVideo", gives Other.
            const DeviceType want = suffix[0] == 0 ? DeviceType::Plain
                                    : std::string(suffix).find("MPEG") != std::string::npos
                                        ? DeviceType::MpegVideo2
                                        : DeviceType::Other;
            EXPECT_EQ(p.command.type, want) << name << suffix;
        }
    }
}

TEST(MediaChannelErrors, EveryCodeHasAPlainText) {
    // Every integer from MCIERR_UNRECOGNIZED_COMMAND to MCIERR_MISSING_PARAMETER is tried, so each
    // code in that range must have a non-empty text without "Unknown".
    for (std::uint32_t code = MCIERR_UNRECOGNIZED_COMMAND; code <= MCIERR_MISSING_PARAMETER;
         ++code) {
        const std::string text = MediaChannel::ErrorString(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << code;
    }
}

} // namespace
} // namespace sonivane
