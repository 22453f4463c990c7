/*
 * Turns command texts into actions on a Player. SendString parses each command, sends open to
 * Impl::Open, and rejects any other verb unless its alias matches the open one. Open decodes the
 * file's start, takes the gain from a fixed value, from the known-gain callback or from a chooser
 * over that start, and loads the player with the decoder, the frames already decoded and a
 * GainStage. The next-file gain settings are used only once, by the next open that succeeds, and
 * each of the two setters clears the other's setting.
 */
#include "platform/media/MediaChannel.h"

#include "platform/media/CommandParser.h"
#include "platform/media/OpenDecoder.h"
#include "platform/media/Player.h"
#include "platform/media/SideThread.h"
#include "platform/media/StartDecode.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace sonivane {
namespace {

// Decoded during open, so that play can hand sound to the device at once. A little more
// than the device's buffer.
constexpr std::size_t kFirstBlockFrames = 2048;

// Keeps at most answerSize - 1 bytes, as a C buffer with its terminator would. For example,
// answerSize 4 keeps "off" whole and cuts "1234" to "123", and answerSize 0 gives an empty answer.
// A null answer is ignored.
void SetAnswer(std::string* answer, std::size_t answerSize, std::string text) {
    if (!answer)
        return;
    if (answerSize == 0)
        text.clear();
    else if (text.size() > answerSize - 1)
        text.resize(answerSize - 1);
    *answer = std::move(text);
}

} // namespace

struct MediaChannel::Impl {
    explicit Impl(std::optional<std::uint32_t> volume) : player(volume) {}
    Player player;
    SideThread side; // the later half of a start the open decodes, and its chooser's
    std::optional<std::string> alias; // the open alias, if any
    std::optional<double> nextGainDb; // for the next file opened
    // Or chosen from the next file's start.
    struct StartRequest {
        double seconds = 0;
        std::chrono::milliseconds budget{0};
        StartGainChooser choose;
        KnownGain known;
    };
    std::optional<StartRequest> nextStart;

    std::uint32_t Open(const Command& c);
};

std::uint32_t MediaChannel::Impl::Open(const Command& c) {
    // Only one alias can be open at a time, so any open fails while one is open, even under
    // another name.
    if (alias)
        return MCIERR_ALIAS_IN_USE;
    OpenedDecoder opened = OpenDecoder(c.element, c.type);
    if (opened.error)
        return opened.error;
    const AudioFormat format = opened.decoder->Format();
    // The setters keep nextGainDb and nextStart exclusive, so this starts as the fixed gain, or as
    // none when a start request is pending.
    std::optional<double> gainDb = nextGainDb;
    // A gain known for this very file needs no measure.
    bool measure = nextStart.has_value();
    if (nextStart && nextStart->known) {
        if (const std::optional<double> known = nextStart->known(opened.file)) {
            gainDb = known;
            measure = false;
        }
    }
    // Without a chooser only the first block; with one, the start it measures.
    std::size_t want = kFirstBlockFrames;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (measure) {
        // The start to measure, never less than the first block. For example, 3 s at 44100 Hz asks
        // for 132300 frames, and a negative value falls back to 2048.
        want = std::max(want, std::size_t(std::max(0.0, nextStart->seconds) * format.rate));
        deadline = std::chrono::steady_clock::now() + nextStart->budget;
    }
    DecodedStartFrames start =
        DecodeStart(*opened.decoder, c.element, c.type, want, kFirstBlockFrames, deadline, &side);
    // A file that yields no frame at all cannot be played.
    if (start.frames == 0)
        return MCIERR_DAMAGED_FILE; // nothing in it can be played
    if (measure && nextStart->choose) {
        // A file exactly as long as the start is whole too.
        const bool whole =
            start.ended || (opened.decoder->LengthExact() &&
                            opened.decoder->LengthFrames() <= std::int64_t(start.frames));
        // Without a chooser, the gain stays none.
        gainDb = nextStart->choose(DecodedStart{start.samples.data(), start.frames, format.rate,
                                                format.channels, whole, &side});
    }
    // Play goes on where the decoder stands.
    start.samples.resize(start.played * std::size_t(format.channels));
    const GainStage gain(gainDb);
    if (const std::uint32_t r =
            player.Load(std::move(opened.decoder), std::move(start.samples), gain)) {
        // On failure the next-file settings stay in place, so the next open attempt still uses
        // them.
        player.Unload();
        return r;
    }
    // Used up by this open.
    nextGainDb.reset();
    nextStart.reset();
    alias = c.alias;
    return MCI_OK;
}

MediaChannel::MediaChannel(std::optional<std::uint32_t> streamVolume)
    : impl_(std::make_unique<Impl>(streamVolume)) {}

void MediaChannel::SetNextFileGain(std::optional<double> db) {
    impl_->nextGainDb = db;
    // A fixed gain cancels any pending request to choose the gain from the start.
    impl_->nextStart.reset();
}

void MediaChannel::SetNextFileGainFromStart(double seconds, std::chrono::milliseconds budget,
                                            StartGainChooser choose, KnownGain known) {
    impl_->nextGainDb.reset();
    impl_->nextStart = Impl::StartRequest{seconds, budget, std::move(choose), std::move(known)};
}

void MediaChannel::SetStreamVolume(std::uint32_t volume) {
    impl_->player.SetStreamVolume(volume);
}

std::optional<std::uint32_t> MediaChannel::StreamIndex() const {
    return impl_->player.StreamIndex();
}

std::shared_ptr<StreamLink> MediaChannel::Link() const {
    return impl_->player.Link();
}
MediaChannel::~MediaChannel() = default;

std::uint32_t MediaChannel::SendString(std::string_view command, std::string* answer,
                                       std::size_t answerSize) {
    // Cleared first, so every failing return leaves an empty answer.
    SetAnswer(answer, answerSize, {});
    const ParsedCommand parsed = ParseCommand(command);
    if (parsed.error)
        return parsed.error;
    const Command& c = parsed.command;
    // Open skips the alias check, because it is the verb that sets the alias.
    if (c.verb == CommandVerb::Open)
        return impl_->Open(c);
    // The alias must match exactly, and every verb fails while nothing is open.
    if (!impl_->alias || *impl_->alias != c.alias)
        return MCIERR_ALIAS_NOT_OPEN;

    Player& player = impl_->player;
    switch (c.verb) {
    case CommandVerb::Play:
    case CommandVerb::Resume:
        return player.Play();
    case CommandVerb::Pause:
    case CommandVerb::Stop:
        player.Halt();
        return MCI_OK;
    case CommandVerb::Seek:
        player.Seek(c.seekMs);
        return MCI_OK;
    case CommandVerb::Set:
        // On sets a default LoopSpan; off clears it.
        player.SetLoop(c.loop ? std::optional(LoopSpan{}) : std::nullopt);
        return MCI_OK;
    case CommandVerb::Status: {
        if (c.item == StatusItem::Loop) {
            SetAnswer(answer, answerSize, player.Looping() ? "on" : "off");
            return MCI_OK;
        }
        // Any status item other than Loop and Position answers the length.
        const std::int64_t ms =
            c.item == StatusItem::Position ? player.PositionMs() : player.LengthMs();
        SetAnswer(answer, answerSize, std::to_string(ms));
        return MCI_OK;
    }
    case CommandVerb::Close:
        player.Unload();
        impl_->alias.reset();
        return MCI_OK;
    // Open was handled above, so it falls through to the unrecognized result.
    case CommandVerb::Open:
        break;
    }
    return MCIERR_UNRECOGNIZED_COMMAND;
}

std::string MediaChannel::ErrorString(std::uint32_t code) {
    switch (code) {
    case MCI_OK:
        return "The command succeeded.";
    case MCIERR_UNRECOGNIZED_COMMAND:
        return "The command is not one the media channel knows.";
    case MCIERR_BAD_PARAMETER:
        return "The command holds a word or number that is not valid here.";
    case MCIERR_ALIAS_NOT_OPEN:
        return "No file is open under that name.";
    case MCIERR_ALIAS_IN_USE:
        return "A file is already open under that name. Close it first.";
    case MCIERR_FILE_NOT_FOUND:
        return "The file was not found.";
    case MCIERR_UNSUPPORTED_FILE:
        return "The file is not a sound file this program can play.";
    case MCIERR_DAMAGED_FILE:
        return "The file is damaged or holds no sound.";
    case MCIERR_NO_SUCH_DEVICE_TYPE:
        return "There is no player for that kind of file here.";
    case MCIERR_DEVICE_UNAVAILABLE:
        return "No sound output is available. Check that the sound server is running.";
    case MCIERR_OUT_OF_MEMORY:
        return "There is not enough memory to play the file.";
    case MCIERR_FILE_READ:
        return "The file could not be read.";
    case MCIERR_MISSING_PARAMETER:
        return "The command lacks a required word.";
    default:
        // A code not listed here gives its number in the text.
        return "Unknown media channel error " + std::to_string(code) + ".";
    }
}

} // namespace sonivane
