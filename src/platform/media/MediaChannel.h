#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace sonivane {

class SideThread;
class StreamLink;

// Result codes of the media channel. 0 is success; the codes 95 and 99 are never
// returned here (the window keeps its own texts for them).
enum MciError : std::uint32_t {
    MCI_OK = 0,
    MCIERR_UNRECOGNIZED_COMMAND = 257,
    MCIERR_BAD_PARAMETER = 258,
    MCIERR_ALIAS_NOT_OPEN = 259,
    MCIERR_ALIAS_IN_USE = 260,
    MCIERR_FILE_NOT_FOUND = 261,
    MCIERR_UNSUPPORTED_FILE = 262,
    MCIERR_DAMAGED_FILE = 263,
    MCIERR_NO_SUCH_DEVICE_TYPE = 264,
    MCIERR_DEVICE_UNAVAILABLE = 265,
    MCIERR_OUT_OF_MEMORY = 266,
    MCIERR_FILE_READ = 267,
    MCIERR_MISSING_PARAMETER = 268,
};

// Our stand-in for the media control interface: one command text in, a result code
// and an answer text out. Playback runs on a thread owned by the channel; no command
// waits on the playback thread's decoding or seeking, on the length scan of an MP3,
// or on the sound device (open itself reads the start of the file). The exception:
// open and play while the device is still being opened wait for it, at most 2 s from
// the start of that open, and then report MCIERR_DEVICE_UNAVAILABLE (a server that
// accepts connections but never answers). Destroying the channel takes at most about
// 1 s, whatever the sound server does.
//
// Commands, on any alias name (only one alias is open at a time):
//   open "<file>" alias <name> [type MPEGVideo2 | type AVIVideo]
//       (the file name double-quoted, \ and " escaped by a backslash)
//   play, pause, resume, stop, close <name>
//   status <name> position | length      (answer: decimal milliseconds)
//   status <name> loop                   (answer: on | off)
//   seek <name> to <milliseconds>
//   set <name> loop on | off
//       (on: at its end the file goes on from its first frame in the same stream, with
//       nothing between; the position wraps. Until off, or the next open or close.)
//
// The sound output and its stream: when it is created, the channel connects to the sound
// server and creates one playback stream, corked while nothing plays, and keeps it until
// it is destroyed: across files, stop, pause, seek and close. So this process's playback
// stream exists from the channel's creation on, in particular whenever a file is open,
// and keeps its index in the server. It is replaced only when a file needs another
// sample rate or channel count, and when the output is opened again after a failure (no
// server, or the server went away), which happens at the next open or play. Without a
// sound server the channel plays on ALSA's "default" PCM instead.
class MediaChannel {
public:
    // streamVolume: the sound server's volume (65536 is 100 %) that the playback stream is
    // created with, so that its first frame already sounds at the remembered level.
    explicit MediaChannel(std::optional<std::uint32_t> streamVolume = std::nullopt);
    ~MediaChannel();
    MediaChannel(const MediaChannel&) = delete;
    MediaChannel& operator=(const MediaChannel&) = delete;

    // Carries out one command. When answer is given, it receives the answer text,
    // at most answerSize - 1 bytes (as a C buffer of answerSize would hold).
    std::uint32_t SendString(std::string_view command, std::string* answer = nullptr,
                             std::size_t answerSize = 0);

    // The gain in dB that every sample of the next file opened passes, from its first
    // sample to its close; none (the start) leaves the samples untouched. With a gain no
    // sample leaves above kGainCeilingDbfs: a decoded block that it would carry past it
    // lowers the gain for the rest of the file (GainStage). Taken by the next open that
    // succeeds; the files after it play without one unless it is set again. Not a
    // command: the command language stays as the window's design has it. The caller's
    // thread, like SendString.
    void SetNextFileGain(std::optional<double> db);

    // A file's start as its open decoded it: interleaved floats.
    struct DecodedStart {
        const float* samples = nullptr;
        std::size_t frames = 0;
        int rate = 0;
        int channels = 0;
        bool wholeFile = false; // the file ended within it
        // A thread of the channel's, idle while the chooser runs, that it may hand half
        // of its work to (see SideThread).
        SideThread* side = nullptr;
    };
    using StartGainChooser = std::function<std::optional<double>(const DecodedStart&)>;
    // Asked first, with the fstat of the descriptor the file will play from (no second
    // look by name, which a rename could race): the gain, when the caller knows it for
    // exactly that file; nothing sends the open on to measure the start.
    using KnownGain = std::function<std::optional<double>(const struct stat& opened)>;
    // Instead of a gain, lets the next open that succeeds choose its file's gain from the
    // file's start: the open decodes up to `seconds` of it (less once `budget` has passed,
    // as on a slow file system), hands them to `choose`, and plays on from them on the
    // decoder that decoded the first part. A long start is decoded in two parts at once,
    // the later on a second decoder of the file, so the wait is about halved on two
    // processors. `choose` runs inside that open, on the caller's thread. With `known`,
    // that is asked first, and a gain it gives is taken without decoding more than the
    // first block. SetNextFileGain replaces both.
    void SetNextFileGainFromStart(double seconds, std::chrono::milliseconds budget,
                                  StartGainChooser choose, KnownGain known = {});

    // The volume that a stream created later starts with (after a new sample format or a
    // reconnection); the current stream's volume is the mixer's. Any thread.
    void SetStreamVolume(std::uint32_t volume);
    // The index of this channel's playback stream in the sound server, while there is one.
    // Any thread.
    std::optional<std::uint32_t> StreamIndex() const;
    // Both, shared with the Wave slider for as long as it wants.
    std::shared_ptr<StreamLink> Link() const;

    // A short plain-English text for a result code.
    static std::string ErrorString(std::uint32_t code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonivane
