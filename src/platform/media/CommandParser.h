#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sonivane {

enum class CommandVerb { Open, Play, Pause, Resume, Stop, Close, Status, Seek, Set };
enum class StatusItem { Position, Length, Loop };
// What an open asks for: plain (decode by what the file is), "type MPEGVideo2" (MPEG
// audio whatever the container), "type AVIVideo" or any other type (no such device here).
enum class DeviceType { Plain, MpegVideo2, Other };

struct Command {
    CommandVerb verb = CommandVerb::Close;
    std::string alias;
    std::string element; // open: the file name, as bytes
    DeviceType type = DeviceType::Plain;
    StatusItem item = StatusItem::Position;
    std::uint64_t seekMs = 0;
    bool loop = false; // set: "loop on" or "loop off"
};

struct ParsedCommand {
    std::uint32_t error = 0; // an MciError; 0 when command is valid
    Command command;
};

// Reads one command text. Words are separated by blanks; a double-quoted word may hold
// anything but NUL, with \ and " escaped by a backslash. A quoted word is never read
// as a keyword, so no file name can change what a command does. Pure: no I/O.
ParsedCommand ParseCommand(std::string_view text);

} // namespace sonivane
