#pragma once

// Sound files for the analysis tests, written at test time: exact float samples through
// libsndfile, and Broadcast WAV files byte by byte.
#include "analysis/AnalysisCache.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cmath>
#include <sndfile.h>
#include <string>
#include <vector>

namespace sonivane::test {

inline std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// One stretch of a 1 kHz sine (or silence at dbfs <= -200): its peak in dBFS on every
// channel, and its length.
struct Stretch {
    double dbfs;
    double seconds;
    double freq = 1000;
};

inline std::vector<float> Sines(const std::vector<Stretch>& stretches, int rate, int channels) {
    std::vector<float> out;
    double phase = 0;
    for (const Stretch& s : stretches) {
        const double amp = s.dbfs <= -200 ? 0 : std::pow(10.0, s.dbfs / 20.0);
        const long frames = std::lround(s.seconds * rate);
        for (long i = 0; i < frames; ++i) {
            const float v = float(amp * std::sin(phase));
            phase += 2 * M_PI * s.freq / rate;
            for (int c = 0; c < channels; ++c)
                out.push_back(v);
        }
    }
    return out;
}

// A WAV of 32-bit floats (or 16-bit integers) holding these frames; true when written.
inline bool WriteWav(const QString& path, const std::vector<float>& frames, int rate, int channels,
                     int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    const sf_count_t n = sf_count_t(frames.size()) / channels;
    const bool ok = sf_writef_float(f, frames.data(), n) == n;
    return sf_close(f) == 0 && ok;
}

inline QByteArray Le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

inline QByteArray Chunk(const char* id, const QByteArray& body) {
    QByteArray c = QByteArray(id, 4) + Le32(quint32(body.size())) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

// A 16-bit mono 44.1 kHz WAV of a short ramp, with a bext chunk holding description and an
// iXML chunk holding ixml (when not empty).
inline QByteArray BroadcastWav(const QByteArray& description, const QByteArray& ixml) {
    QByteArray fmt;
    fmt += QByteArray::fromHex("0100"); // PCM
    fmt += QByteArray::fromHex("0100"); // mono
    fmt += Le32(44100) + Le32(88200);
    fmt += QByteArray::fromHex("0200") + QByteArray::fromHex("1000");
    QByteArray bext(602, '\0');
    bext.replace(0, std::min<int>(int(description.size()), 256), description.left(256));
    QByteArray data;
    for (int i = 0; i < 4410; ++i) {
        const qint16 v = qint16((i % 100) * 100);
        data += char(v & 0xff);
        data += char((v >> 8) & 0xff);
    }
    QByteArray body = QByteArray("WAVE") + Chunk("fmt ", fmt) + Chunk("bext", bext);
    if (!ixml.isEmpty())
        body += Chunk("iXML", ixml);
    body += Chunk("data", data);
    return QByteArray("RIFF") + Le32(quint32(body.size())) + body;
}

// Replaces every copy of `from` inside a file by `to` (as long), as a disk's damage or
// another program would; the count of copies found. For a cache's database with no
// cache open on it.
inline int ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    const QByteArray native = QByteArray::fromStdString(path);
    QByteArray bytes = ReadBytes(native);
    const QByteArray f = QByteArray::fromStdString(from), t = QByteArray::fromStdString(to);
    int found = 0;
    for (qsizetype at = bytes.indexOf(f); at >= 0; at = bytes.indexOf(f, at + f.size())) {
        bytes.replace(at, t.size(), t);
        ++found;
    }
    return found > 0 && WriteBytes(native, bytes) ? found : 0;
}

// Flips a byte of the stored entry of key in the cache's database (found by the entry's
// head: magic, version, key), just past the head. True when found.
// The entry may still be in the database's write-ahead log rather than in its main file.
inline bool DamageStoredEntry(const std::string& database, const FileKey& key) {
    std::string head = AnalysisCache::Encode(key, Analysis());
    head.resize(8 + 4 + 5 * 8 + 4 + key.path.size());
    const QByteArray h = QByteArray::fromStdString(head);
    bool damaged = false;
    for (const std::string& file : {database, database + "-wal"}) {
        const QByteArray native = QByteArray::fromStdString(file);
        QByteArray bytes = ReadBytes(native);
        int found = 0;
        for (qsizetype at = bytes.indexOf(h); at >= 0; at = bytes.indexOf(h, at + 1), ++found)
            bytes[at + h.size()] = char(bytes[at + h.size()] ^ 0x40); // in the payload's size
        if (found > 0 && WriteBytes(native, bytes))
            damaged = true;
    }
    return damaged;
}

} // namespace sonivane::test
