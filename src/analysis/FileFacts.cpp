/*
 * Reads the descriptive facts of one audio file: format name, sample rate, bit depth, channels,
 * length in frames, bit rate, title, artist, broadcast description and iXML scene, take and note.
 * ReadFileFacts opens the path once, checks that it is a non-empty regular file and peeks at its
 * first four bytes. When those look like MPEG audio it passes the descriptor to libmpg123;
 * otherwise it passes it to libsndfile. Each route returns either FileFacts or an AnalysisFailure
 * whose kind tells a missing, unreadable, unsupported or damaged file apart. Text from tags and
 * chunks is cut to fixed bounds.
 */
#include "analysis/FileFacts.h"

#include "analysis/Ixml.h"
#include "platform/media/Decoder.h"
#include "platform/media/OpenDecoder.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

// Tags and chunks beyond these sizes are left unread.
constexpr std::size_t kMaxTag = 4096;
constexpr unsigned kMaxIxmlChunk = 1024 * 1024;

// The kind is meant for the caller's decisions, and the text, which quotes the path and appends
// the cause, is meant for the log.
AnalysisFailure Failure(AnalysisError kind, const std::string& path, const std::string& cause) {
    return {kind, "cannot read " + LogQuoted(path) + ": " + cause};
}

// strnlen stops at max, so a fixed-size field with no terminating zero, such as ID3v1's title or
// bext's description, is cut at its array size instead of being read past. A null pointer gives
// empty text.
std::string Bounded(const char* s, std::size_t max = kMaxTag) {
    return s ? std::string(s, strnlen(s, max)) : std::string();
}

struct Mpg123Deleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

// An absent or empty tag gives empty text; otherwise the text ends at its first zero, its fill or
// kMaxTag, whichever comes first.
std::string Id3Text(const mpg123_string* s) {
    if (!s || !s->p || s->fill == 0)
        return {};
    return std::string(s->p, strnlen(s->p, std::min<std::size_t>(s->fill, kMaxTag)));
}

// The handle reads through fd, which stays owned by ReadFileFacts' UniqueFd; fileSize is used only
// for the variable-rate mean.
AnalysisResult<FileFacts> MpegFacts(const std::string& path, int fd, std::int64_t fileSize) {
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> h(mpg123_new(nullptr, &err));
    if (!h)
        return Failure(AnalysisError::Unsupported, path, "libmpg123 cannot start");
    // MPG123_QUIET stops the library from printing its own messages.
    if (mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_open_fd(h.get(), fd) != MPG123_OK)
        return Failure(AnalysisError::Unsupported, path, "no MPEG audio");
    long rate = 0;
    int channels = 0, encoding = 0;
    // The head already looked like MPEG, so a stream whose format cannot be found counts as
    // Damaged, not Unsupported.
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK)
        return Failure(AnalysisError::Damaged, path, mpg123_strerror(h.get()));
    FileFacts f;
    f.rate = int(rate);
    f.channels = channels;
    mpg123_frameinfo2 info{};
    if (mpg123_info(h.get(), &info) == MPG123_OK) {
        // Any layer other than 2 or 3 is named MP1; when no frame info is available, the format
        // falls back to MP3.
        f.format = info.layer == 3 ? "MP3" : info.layer == 2 ? "MP2" : "MP1";
        f.variableBitRate = info.vbr != MPG123_CBR;
        // For ABR the stream's stated average is used; otherwise it is the rate of the frame just
        // read, which the mean below replaces for VBR.
        f.bitRateKbps = info.vbr == MPG123_ABR ? info.abr_rate : info.bitrate;
    } else {
        f.format = "MP3";
    }
    // A length that is unknown or an error (zero or negative) leaves frames at 0, and that also
    // skips the bit-rate mean.
    const off_t length = mpg123_length(h.get());
    f.frames = length > 0 ? std::int64_t(length) : 0;
    // A variable rate's mean over the file (tags included, which a few kbps of error
    // allows for).
    if (f.variableBitRate && f.frames > 0 && f.rate > 0)
        f.bitRateKbps = int(double(fileSize) * 8.0 / (double(f.frames) / f.rate) / 1000.0 + 0.5);
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    // ID3v2 fields take precedence; ID3v1 only fills a title or artist that v2 left empty.
    if ((mpg123_meta_check(h.get()) & MPG123_ID3) && mpg123_id3(h.get(), &v1, &v2) == MPG123_OK) {
        if (v2) {
            f.title = Id3Text(v2->title);
            f.artist = Id3Text(v2->artist);
        }
        if (v1 && f.title.empty())
            f.title = Bounded(v1->title, sizeof v1->title);
        if (v1 && f.artist.empty())
            f.artist = Bounded(v1->artist, sizeof v1->artist);
    }
    return f;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Known containers are named directly, and an Ogg file is named by its codec subtype; any other
// major type asks libsndfile's format table, and falls back to "audio" if that fails.
std::string MajorName(SNDFILE* file, int format) {
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_OGG:
        return sub == SF_FORMAT_OPUS ? "Opus" : sub == SF_FORMAT_VORBIS ? "Ogg Vorbis" : "Ogg";
    default:
        break;
    }
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        return Bounded(info.name, 64);
    return "audio";
}

// Depth comes only from the subtype; floatSamples is set only for FLOAT and DOUBLE.
void SubtypeFacts(int format, FileFacts* f) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        f->bitDepth = 8;
        break;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_ALAC_16:
        f->bitDepth = 16;
        break;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
        // DPCM_8 shares this case with the 24-bit subtypes, so it is picked out here to get 8.
        f->bitDepth = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_DPCM_8 ? 8 : 24;
        break;
    case SF_FORMAT_ALAC_20:
        f->bitDepth = 20;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        f->bitDepth = 32;
        break;
    case SF_FORMAT_FLOAT:
        f->bitDepth = 32;
        f->floatSamples = true;
        break;
    case SF_FORMAT_DOUBLE:
        f->bitDepth = 64;
        f->floatSamples = true;
        break;
    default:
        f->bitDepth = 0; // lossy or ADPCM: no depth to speak of
        break;
    }
}

// Returns empty when the chunk is absent, empty, larger than kMaxIxmlChunk or fails to read, so
// the caller needs only one check.
std::string ReadIxmlChunk(SNDFILE* file) {
    SF_CHUNK_INFO want{};
    std::memcpy(want.id, "iXML", 4);
    want.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &want);
    if (!it)
        return {};
    SF_CHUNK_INFO chunk{};
    if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0 ||
        chunk.datalen > kMaxIxmlChunk)
        return {};
    std::string data(chunk.datalen, '\0');
    chunk.data = data.data();
    if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR)
        return {};
    // Keeps only as many bytes as the library reports after the read, and never more than the
    // buffer holds.
    data.resize(std::min<std::size_t>(chunk.datalen, data.size()));
    return data;
}

AnalysisResult<FileFacts> SndfileFacts(const std::string& path, int fd, std::int64_t fileSize) {
    SF_INFO info{};
    // SF_FALSE keeps sf_close from closing fd, which UniqueFd closes instead.
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        // With a null handle, sf_error reports why the last open failed; unknown causes count as
        // Damaged.
        const int e = sf_error(nullptr);
        const AnalysisError kind =
            e == SF_ERR_UNRECOGNISED_FORMAT || e == SF_ERR_UNSUPPORTED_ENCODING
                ? AnalysisError::Unsupported
                : AnalysisError::Damaged;
        return Failure(kind, path, sf_error_number(e));
    }
    FileFacts f;
    f.format = MajorName(file.get(), info.format);
    SubtypeFacts(info.format, &f);
    f.rate = info.samplerate;
    f.channels = info.channels;
    // A non-positive count and SF_COUNT_MAX both give 0 frames, as an unknown MPEG length does.
    f.frames = info.frames > 0 && info.frames != SF_COUNT_MAX ? std::int64_t(info.frames) : 0;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool lossy = sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS ||
                       sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II ||
                       sub == SF_FORMAT_MPEG_LAYER_III;
    // Example: 4,000,000 bytes holding 7,056,000 frames at 44100 Hz is 160 s, so 32,000,000 bits /
    // 160 = 200,000 bps, which gives 200 kbps; the +0.5 rounds to the nearest kbps.
    if (lossy && f.frames > 0 && f.rate > 0)
        f.bitRateKbps = int(double(fileSize) * 8.0 / (double(f.frames) / f.rate) / 1000.0 + 0.5);
    // Vorbis and Opus files are variable in rate (libsndfile does not say so when reading):
    // the figure is the mean over the file.
    f.variableBitRate = sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS;
    f.title = Bounded(sf_get_string(file.get(), SF_STR_TITLE));
    f.artist = Bounded(sf_get_string(file.get(), SF_STR_ARTIST));
    SF_BROADCAST_INFO bext{};
    // Only broadcast-style files carry a bext chunk; for other files the description stays empty.
    if (sf_command(file.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        f.description = Bounded(bext.description, sizeof bext.description);
    const std::string ixml = ReadIxmlChunk(file.get());
    if (!ixml.empty()) {
        IxmlFields x = ParseIxml(ixml);
        f.scene = std::move(x.scene);
        f.take = std::move(x.take);
        f.note = std::move(x.note);
    }
    return f;
}

} // namespace

AnalysisResult<FileFacts> ReadFileFacts(const std::string& path) {
    if (path.empty())
        return Failure(AnalysisError::NotFound, path, "no path");
    // O_NONBLOCK: a FIFO must not hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        const int e = errno;
        return Failure(e == ENOENT || e == ENOTDIR ? AnalysisError::NotFound
                                                   : AnalysisError::Unreadable,
                       path, ErrnoText(e));
    }
    // fstat on the open descriptor checks the very file that is read next, not whatever the path
    // names by then.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Failure(AnalysisError::Unreadable, path, ErrnoText(errno));
    // Directories, devices and FIFOs are refused here, before any library reads from them.
    if (!S_ISREG(st.st_mode))
        return Failure(AnalysisError::Unsupported, path, "not a regular file");
    if (st.st_size == 0)
        return Failure(AnalysisError::Damaged, path, "empty file");
    unsigned char head[4] = {};
    // pread leaves the descriptor's offset at 0 for the library that follows; a file shorter than
    // four bytes gives a smaller n, which is passed on as the count.
    const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    if (n < 0)
        return Failure(AnalysisError::Unreadable, path, ErrnoText(errno));
    if (LooksLikeMpeg(head, n))
        return MpegFacts(path, fd.get(), std::int64_t(st.st_size));
    return SndfileFacts(path, fd.get(), std::int64_t(st.st_size));
}

} // namespace sonivane
