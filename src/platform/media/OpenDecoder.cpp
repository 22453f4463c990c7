#include "platform/media/OpenDecoder.h"

#include "platform/media/MediaChannel.h"
#include "platform/media/Mpg123Decoder.h"
#include "platform/media/SndfileDecoder.h"
#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonivane {
namespace {

// Formats the output path accepts; anything outside is a damaged or unsupported header.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = SndfileDecoder::kMaxOutputChannels;

// libsndfile's reason for refusing a file. A format it knows whose content is wrong
// (cut short, a broken header) is damaged; a format or encoding it does not know is
// unsupported.
std::uint32_t SndfileError(int libError) {
    switch (libError) {
    case SF_ERR_NO_ERROR:
    case SF_ERR_UNRECOGNISED_FORMAT:
    case SF_ERR_UNSUPPORTED_ENCODING:
        return MCIERR_UNSUPPORTED_FILE;
    case SF_ERR_SYSTEM:
        return MCIERR_FILE_READ;
    default:
        return MCIERR_DAMAGED_FILE;
    }
}

} // namespace

// An ID3v2 tag or an MPEG audio frame header at the very start: the files libmpg123 decodes.
bool LooksLikeMpeg(const unsigned char* b, ssize_t n) {
    if (n >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        return true;
    if (n < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const int version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
    const int bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

OpenedDecoder OpenDecoder(const std::string& path, DeviceType type, LengthScan scan) {
    if (type == DeviceType::Other)
        return {MCIERR_NO_SUCH_DEVICE_TYPE, nullptr, {}};
    if (path.empty())
        return {MCIERR_FILE_NOT_FOUND, nullptr, {}};
    // O_NONBLOCK: a FIFO must not hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        const int e = errno;
        return {(e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG) ? MCIERR_FILE_NOT_FOUND
                                                                   : MCIERR_FILE_READ,
                nullptr,
                {}};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {MCIERR_FILE_READ, nullptr, {}};
    if (!S_ISREG(st.st_mode))
        return {MCIERR_UNSUPPORTED_FILE, nullptr, {}};
    if (st.st_size == 0)
        return {MCIERR_DAMAGED_FILE, nullptr, {}};

    std::unique_ptr<Decoder> decoder;
    if (type == DeviceType::MpegVideo2) {
        decoder = Mpg123Decoder::Open(std::move(fd), scan);
    } else {
        unsigned char head[4] = {};
        const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
        if (n < 0)
            return {MCIERR_FILE_READ, nullptr, {}};
        if (LooksLikeMpeg(head, n)) {
            decoder = Mpg123Decoder::Open(std::move(fd), scan);
        } else {
            int libError = 0;
            decoder = SndfileDecoder::Open(std::move(fd), &libError, scan);
            if (!decoder)
                return {SndfileError(libError), nullptr, {}};
        }
    }
    if (!decoder)
        return {MCIERR_UNSUPPORTED_FILE, nullptr, {}};
    const AudioFormat f = decoder->Format();
    if (f.rate < kMinRate || f.rate > kMaxRate || f.channels < 1 || f.channels > kMaxChannels)
        return {MCIERR_UNSUPPORTED_FILE, nullptr, {}};
    decoder->SetLogName(LogQuoted(path));
    return {MCI_OK, std::move(decoder), st};
}

} // namespace sonivane
