// Arbitrary bytes as a sound file: opened as the media channel opens it (plain, and as
// "type MPEGVideo2"), decoded for a bounded number of frames, measured and seeked.
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

// As much as the channel decodes at open, and the reads the playback thread makes.
constexpr std::size_t kFirstBlockFrames = 2048;
constexpr std::size_t kReadFrames = 1024;
constexpr int kReads = 32;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The input lives in a memory file; the decoders are given its path, as they would a
// file's on disk. One for the whole run, rewritten for each input.
class InputFile {
public:
    InputFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        Check(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        Check(::ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            Check(n > 0, "pwrite");
            done += std::size_t(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

// Reads up to frames frames in the pieces the caller asks for; how many came.
std::size_t ReadSome(Decoder& d, std::vector<std::int16_t>& buffer, std::size_t frames) {
    const std::size_t channels = std::size_t(d.Format().channels);
    buffer.resize(frames * channels);
    std::size_t got = 0;
    while (got < frames) {
        const std::size_t n = d.Read(buffer.data() + got * channels, frames - got);
        Check(n <= frames - got, "Read returns no more than asked");
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

void Exercise(const std::string& path, DeviceType type) {
    OpenedDecoder opened = OpenDecoder(path, type);
    if (opened.error != MCI_OK) {
        Check(!opened.decoder, "a failed open gives no decoder");
        return;
    }
    Check(opened.decoder != nullptr, "a successful open gives a decoder");
    Decoder& d = *opened.decoder;
    const AudioFormat f = d.Format();
    Check(f.rate >= 1000 && f.rate <= 768000 && f.channels >= 1 && f.channels <= 8,
          "the format is one the device takes");

    std::vector<std::int16_t> buffer;
    ReadSome(d, buffer, kFirstBlockFrames);
    for (int i = 0; i < kReads; ++i)
        if (ReadSome(d, buffer, kReadFrames) == 0)
            break;

    // "status length" turns frames into milliseconds.
    const std::int64_t length = d.LengthFrames();
    Check(length >= 0, "the length is not negative");
    Check(length <= std::numeric_limits<std::int64_t>::max() / 1000,
          "the length in milliseconds fits");

    // "seek": the middle, then back to the start, and a read from there.
    d.Seek(length / 2);
    ReadSome(d, buffer, kReadFrames);
    if (d.Seek(0))
        ReadSome(d, buffer, kReadFrames);
}

} // namespace
} // namespace sonivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonivane;
    static InputFile input;
    const std::string& path = input.Write(data, size);
    Exercise(path, DeviceType::Plain);
    Exercise(path, DeviceType::MpegVideo2);
    return 0;
}
