#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonivane {

struct AudioFormat {
    int rate = 0;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// Whether an open may start a scan for the exact length in the background (MP3, an Ogg
// stream without a frame count). A reader that decodes the file once from start to end
// learns the length there and needs none.
enum class LengthScan : std::uint8_t { Background, None };

// A file's sound as interleaved frames at its true level. One thread at a time, except
// where a member says otherwise.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual AudioFormat Format() const = 0;
    // Fills out with up to frames frames of floats, full scale at +-1.0 (a float file's
    // samples may lie beyond); returns how many. 0 means the end (or a part that cannot
    // be decoded, which ends the sound there).
    virtual std::size_t ReadFloat(float* out, std::size_t frames) = 0;
    // ReadFloat, up to the first sample without a level (NaN, infinity), which ends the
    // sound there as damage does: what the output is handed.
    std::size_t ReadPlayable(float* out, std::size_t frames);
    // The frames of `samples` before the first one without a level.
    static std::size_t PlayableFrames(const float* samples, std::size_t frames,
                                      std::size_t channels);
    // The same as signed 16-bit samples.
    std::size_t Read(std::int16_t* out, std::size_t frames);
    // Moves to a frame; false when the decoder cannot get there.
    virtual bool Seek(std::int64_t frame) = 0;
    // The length in frames: exact once LengthExact(); before that the best estimate.
    // Safe to call from any thread.
    virtual std::int64_t LengthFrames() const = 0;
    virtual bool LengthExact() const = 0;
    // The decoder is about to be dropped: a Read or Seek under way on another thread ends
    // soon, and so does any work in the background. Later calls fail. Any thread.
    virtual void Cancel() {}

    // The file as the decoder's warnings name it (OpenDecoder sets it from the path).
    void SetLogName(std::string name) { logName_ = std::move(name); }

protected:
    // The sound ends before the file does: a part that cannot be decoded, a read error.
    // Logs one warning per decoder, naming the file, where the sound ends (frame, when
    // known) and the cause; later calls do nothing. Not for a cancelled decoder, whose
    // reads end as they should.
    void ReportEarlyEnd(std::optional<std::int64_t> frame, std::string_view cause);

private:
    std::vector<float> floats_; // Read's conversion buffer, reused
    std::string logName_;
    bool earlyEndReported_ = false;
};

// Decoders that carry state from frame to frame (an MP3's bit reservoir, a Vorbis or Opus
// overlap) sound right only some frames after a seek: this many before the frame wanted
// are decoded and dropped.
constexpr std::int64_t kSeekPrerollFrames = 8192;
// Seeks to `frame` by way of the preroll, so that the next read gives the frames a read
// from the start gives there. False when the seek fails, the file ends first or `stop`
// (asked between reads) says so.
bool SeekSettled(Decoder& decoder, std::int64_t frame, const std::function<bool()>& stop);

// A path as log text: in double quotes, with quotes, backslashes and control characters
// escaped so that a name cannot break the line. Other bytes are kept; the log shows
// what is not UTF-8 as a replacement character.
std::string LogQuoted(std::string_view path);
// "12.345 s" for frames at rate, in any locale.
std::string SecondsText(std::int64_t frames, int rate);
// strerror's text for an errno value, from any thread.
std::string ErrnoText(int error);

// For a length scan's own thread: the scan must not hold up the start of sound, so the
// calling thread gets the lowest priority (Linux sets the nice value per thread). Where
// that fails the scan runs at normal priority.
void LowerThisThreadForScan();

} // namespace sonivane
