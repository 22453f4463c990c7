// Figures for the media channel: open plus length, seek, the first frame handed to
// the device, every command on a slow file system, and (with a recorder on the null
// sink) the first sample at the server compared with paplay. Usage: media_bench DATA_DIR
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"
#include "platform/media/Player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn and posix_spawnp so the spawned programs inherit this process's
// environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converts a steady-clock duration to fractional milliseconds, e.g. 1 500 000 ns gives 1.5.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value so sorting leaves the caller's vector untouched. For an even count it
// returns the upper middle value, e.g. index 10 of 20 sorted samples, and -1 for no samples, which
// the reports print as is.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The path goes inside double quotes, and every command below addresses the opened file by the
// alias voice1.
std::string OpenCmd(const std::string& path) {
    return "open \"" + path + "\" alias voice1";
}

// Times the open plus a length query 20 times on one channel and returns the median. The first
// failure returns -1 at once without closing the alias.
double OpenPlusLength(const std::string& path) {
    sonivane::MediaChannel ch;
    std::this_thread::sleep_for(100ms); // the device is open before the first file
    std::vector<double> t;
    for (int i = 0; i < 20; ++i) {
        std::string len;
        const auto t0 = Clock::now();
        // Because of &&, the length query is sent only when the open returned 0.
        const bool ok = ch.SendString(OpenCmd(path)) == 0 &&
                        ch.SendString("status voice1 length", &len, 100) == 0;
        // A failed attempt's time is pushed too, but the function then returns -1, so it never
        // reaches a median.
        t.push_back(Ms(Clock::now() - t0));
        if (!ok)
            return -1;
        // The close lies outside the timed span, and it frees voice1 for the next open.
        ch.SendString("close voice1");
    }
    return Median(t);
}

// Seek to the middle; right after the open, and once the background scan is done.
std::pair<double, double> SeekMiddle(const std::string& path) {
    sonivane::MediaChannel ch;
    std::this_thread::sleep_for(100ms);
    std::vector<double> now, later;
    // Each of the 10 rounds opens the file twice. The first pass seeks right after the open, the
    // second after waiting 200 ms, so now and later get 10 samples each.
    for (int i = 0; i < 10; ++i) {
        for (auto* out : {&now, &later}) {
            std::string len;
            ch.SendString(OpenCmd(path));
            if (out == &later)
                std::this_thread::sleep_for(200ms);
            ch.SendString("status voice1 length", &len, 100);
            // The target is half the reported length, e.g. a length of 300000 gives "seek voice1
            // to 150000". Only the seek command itself is timed.
            const std::string cmd = "seek voice1 to " + std::to_string(std::stoll(len) / 2);
            const auto t0 = Clock::now();
            ch.SendString(cmd);
            out->push_back(Ms(Clock::now() - t0));
            ch.SendString("close voice1");
        }
    }
    return {Median(now), Median(later)};
}

// From the open command to the first frames handed to the device, along the channel's
// own path: open and decode the first block, load, play.
double OpenToFirstWrite(const std::string& path) {
    // One Player is loaded and unloaded 20 times, with the device left open between rounds.
    sonivane::Player player;
    std::this_thread::sleep_for(100ms);
    std::vector<double> t;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        auto opened = sonivane::OpenDecoder(path, sonivane::DeviceType::Plain);
        if (opened.error)
            return -1;
        const int channels = opened.decoder->Format().channels;
        // Reads up to 2048 frames into room for 2048 frames of every channel, then shrinks the
        // buffer to what was read. For example, stereo with 1500 frames read keeps 3000 floats.
        std::vector<float> first(2048 * std::size_t(channels));
        const std::size_t n = opened.decoder->ReadPlayable(first.data(), 2048);
        first.resize(n * std::size_t(channels));
        // Any nonzero result from Load or Play ends the whole measurement with -1.
        if (player.Load(std::move(opened.decoder), std::move(first)) || player.Play())
            return -1;
        std::optional<Clock::time_point> w;
        // Polls every 50 µs for up to 2 s after t0. The figure is the player's own write stamp
        // minus t0, so the polling step does not enter it.
        while (!(w = player.FirstWriteTime()) && Clock::now() - t0 < 2s)
            std::this_thread::sleep_for(50us);
        if (!w)
            return -1;
        t.push_back(Ms(*w - t0));
        std::this_thread::sleep_for(100ms);
        player.Unload();
    }
    return Median(t);
}

// Every command on a 5-minute MP3 read through tests/platform/media/SlowFs.cpp: open, play, pause
// and seek shortly after the open, then close. rate: the file system's bytes per second
// as a text, "0" for no limit. Needs root and /dev/fuse for the mount.
void SlowFileSystem(const std::string& dir, const std::string& name, const char* rate) {
    // mkdtemp replaces the XXXXXX in place, so the array must be writable. The resulting name
    // serves both as the mount point and as the folder removed at the end.
    char mountPoint[] = "/tmp/sonivane-slowfs-XXXXXX";
    if (!::mkdtemp(mountPoint)) {
        std::printf("  (no temporary folder: skipped)\n");
        return;
    }
    pid_t pid = -1;
    const char* argv[] = {SONIVANE_SLOWFS, dir.c_str(), mountPoint, "300", rate, nullptr};
    const bool spawned = posix_spawn(&pid, SONIVANE_SLOWFS, nullptr, nullptr,
                                     const_cast<char**>(argv), environ) == 0;
    // The mount counts as ready once the mount point reports a different device than /tmp. A
    // mounted file system gives the folder a new st_dev.
    const auto mounted = [&] {
        struct stat mp {
        }, tmp{};
        return ::stat(mountPoint, &mp) == 0 && ::stat("/tmp", &tmp) == 0 && mp.st_dev != tmp.st_dev;
    };
    // Polls every 10 ms for at most 500 tries, about 5 s. It does not poll at all when the spawn
    // failed.
    for (int i = 0; spawned && i < 500 && !mounted(); ++i)
        std::this_thread::sleep_for(10ms);
    if (spawned && mounted()) {
        const std::string path = std::string(mountPoint) + "/" + name;
        // Samples are keyed by label. "play" and "status" get two per round, 10 over the 5 rounds,
        // and the other labels get 5.
        std::map<std::string, std::vector<double>> t;
        {
            // The channel lives in this block, so it is destroyed before the results print and
            // before the file system process is stopped.
            sonivane::MediaChannel ch;
            std::this_thread::sleep_for(100ms);
            // Every command is timed the same way, with an answer buffer passed, whether or not
            // the command yields an answer.
            const auto timed = [&](const char* label, const std::string& command) {
                std::string answer;
                const auto t0 = Clock::now();
                ch.SendString(command, &answer, 100);
                t[label].push_back(Ms(Clock::now() - t0));
            };
            for (int round = 0; round < 5; ++round) {
                timed("open", OpenCmd(path));
                timed("play", "play voice1");
                std::this_thread::sleep_for(300ms);
                timed("pause", "pause voice1");
                timed("status", "status voice1 position");
                timed("seek", "seek voice1 to 150000");
                timed("play", "play voice1");
                timed("status", "status voice1 length");
                std::this_thread::sleep_for(300ms); // the playback thread seeks meanwhile
                timed("close", "close voice1");
                std::this_thread::sleep_for(200ms);
            }
        }
        for (const char* label : {"open", "play", "pause", "status", "seek", "close"}) {
            // Every label listed here was timed in each of the 5 rounds, so v is never empty when
            // max_element is dereferenced.
            const std::vector<double>& v = t[label];
            std::printf("  %-8s median %6.2f ms, worst %6.2f ms (%zu)\n", label, Median(v),
                        *std::max_element(v.begin(), v.end()), v.size());
        }
    } else {
        std::printf("  (FUSE mount failed: needs root and /dev/fuse; skipped)\n");
    }
    // Only a process that was spawned is signalled and reaped. rmdir then removes the folder
    // whether or not the mount came up.
    if (spawned) {
        ::kill(pid, SIGTERM); // unmounts
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::rmdir(mountPoint);
}

// A recorder on the null sink's monitor; reports when the first loud sample arrives.
class MonitorRecorder {
public:
    // Spawns parec with its stdout on a pipe, starts the reader thread, and allows 300 ms for
    // recording to begin before returning true. It returns false when the pipe or the spawn fails.
    bool Start() {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The pipe's write end becomes the child's stdout, and the child's copy of the read end is
        // closed.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const char* argv[] = {"parec",
                              "--latency-msec=5",
                              "--device=nullsink.monitor",
                              "--raw",
                              "--format=s16le",
                              "--rate=44100",
                              "--channels=2",
                              nullptr};
        const int rc =
            posix_spawnp(&pid_, "parec", &fa, nullptr, const_cast<char**>(argv), environ);
        // After the spawn the parent also drops its write end, so the read end reports end of file
        // once parec exits. That is what lets Read return.
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return false;
        }
        fd_ = fds[0];
        reader_ = std::thread([this] { Read(); });
        std::this_thread::sleep_for(300ms);
        return true;
    }
    // Clears the old time before setting the flag. Read stores the time before clearing the flag,
    // so Loud sees the new time once the flag is false.
    void Arm() {
        loudAt_ = Clock::time_point{};
        armed_ = true;
    }
    // Waits for the first loud sample after Arm.
    std::optional<Clock::time_point> Loud(std::chrono::milliseconds timeout) {
        // Polls every 200 µs. On timeout it disarms itself, so a loud block arriving later is not
        // stored for this round.
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            if (!armed_.load())
                return loudAt_;
            std::this_thread::sleep_for(200us);
        }
        armed_ = false;
        return std::nullopt;
    }
    // Ends parec first so the pipe closes and Read's blocking read returns 0. Only then can join
    // finish, and the read end is closed last.
    ~MonitorRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    // n counts bytes, so n/2 is the number of 16-bit samples. While armed, the first sample above
    // 1000 in magnitude stamps the block's arrival time. Blocks read while disarmed are discarded,
    // which keeps the pipe drained.
    void Read() {
        std::int16_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return;
            const auto at = Clock::now();
            if (!armed_.load())
                continue;
            for (ssize_t i = 0; i < n / 2; ++i)
                if (std::abs(int(buf[i])) > 1000) {
                    loudAt_ = at;
                    armed_ = false;
                    break;
                }
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    // The handoff flag between Arm and Loud on the caller's thread and Read on the reader thread.
    std::atomic<bool> armed_{false};
    Clock::time_point loudAt_;
};

void ClickToSound(const std::string& wav) {
    MonitorRecorder rec;
    if (!rec.Start()) {
        std::printf("  (parec not available: skipped)\n");
        return;
    }
    // A round adds a sample only when something loud arrived within 2 s, so either count can be
    // below 10.
    std::vector<double> ours, paplay;
    {
        sonivane::MediaChannel ch;
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < 10; ++i) {
            rec.Arm();
            const auto t0 = Clock::now();
            // t0 is taken before this close, so the close is part of the click figure. The close
            // also frees voice1 from the previous round.
            ch.SendString("close voice1");
            ch.SendString(OpenCmd(wav));
            ch.SendString("play voice1");
            if (const auto at = rec.Loud(2s))
                ours.push_back(Ms(*at - t0));
            std::this_thread::sleep_for(300ms);
            ch.SendString("close voice1");
            std::this_thread::sleep_for(100ms);
        }
    }
    for (int i = 0; i < 10; ++i) {
        rec.Arm();
        const auto t0 = Clock::now();
        pid_t pid = -1;
        const char* argv[] = {"paplay", wav.c_str(), nullptr};
        // A failed spawn ends the paplay rounds early. The timed span includes starting the paplay
        // process.
        if (posix_spawnp(&pid, "paplay", nullptr, nullptr, const_cast<char**>(argv), environ))
            break;
        if (const auto at = rec.Loud(2s))
            paplay.push_back(Ms(*at - t0));
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::this_thread::sleep_for(100ms);
    }
    std::printf("  click to first sample at the null sink (median of %zu): %.1f ms\n", ours.size(),
                Median(ours));
    std::printf("  paplay, same file and recorder (median of %zu):        %.1f ms\n", paplay.size(),
                Median(paplay));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Label and file name pairs. Every test below runs over all seven files in the data folder.
    const std::pair<const char*, const char*> files[] = {{"WAV", "long.wav"},
                                                         {"CBR MP3", "long-cbr.mp3"},
                                                         {"VBR MP3, tagged", "long-vbr.mp3"},
                                                         {"VBR MP3, untagged", "long-raw.mp3"},
                                                         {"FLAC", "long.flac"},
                                                         {"Ogg Vorbis", "long.ogg"},
                                                         {"Opus", "long.opus"}};
    std::printf("Open plus length, 5-minute files (median of 20; goal < 5 ms):\n");
    for (const auto& [label, name] : files)
        std::printf("  %-20s %7.2f ms\n", label, OpenPlusLength(dir + "/" + name));
    std::printf("Seek to the middle (median of 10): right after open / after the scan:\n");
    for (const auto& [label, name] : files) {
        const auto [now, later] = SeekMiddle(dir + "/" + name);
        std::printf("  %-20s %7.2f ms / %.2f ms\n", label, now, later);
    }
    std::printf("Open command to first frame handed to the device (median of 20; goal < 10 ms):\n");
    for (const auto& [label, name] : files)
        std::printf("  %-20s %7.2f ms\n", label, OpenToFirstWrite(dir + "/" + name));
    std::printf("Commands on a CBR MP3 through a file system of 0.3 ms per read (goal < 5 ms):\n");
    // "0" is the rate text for no limit.
    SlowFileSystem(dir, "long-cbr.mp3", "0");
    std::printf("The same at 0.3 ms per read and 1 MB/s, while the length scan runs:\n");
    SlowFileSystem(dir, "long-cbr.mp3", "1000000");
    std::printf("Click (open + play) to first sample recorded (parec --latency-msec=5):\n");
    ClickToSound(dir + "/short.wav");
    return 0;
}
