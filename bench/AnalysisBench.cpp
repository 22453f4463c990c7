// Figures for the analysis: the overview and loudness of 5-minute files (WAV, FLAC, MP3,
// already in the page cache), a hit in the disk cache, a folder of 1,000 one-shots on a
// first and a next visit, the memory of a folder of 10,000 analysed files, and the disk
// the cache takes for 100,000 analysed files of 0.05 s.
// Usage: analysis_bench DATA_DIR (long.wav, long.flac, long-cbr.mp3 from bench/run.sh;
// the one-shots are made there once); analysis_bench --cache-disk DATA_DIR for the last
// figure alone.
#include "analysis/Analysis.h"
#include "analysis/AnalysisCache.h"
#include "analysis/Analyzer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sndfile.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the process (all its threads), in ms: the machine is shared, so the
// figures show what the work costs as well as how long it took.
double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    double wall = -1, cpu = -1;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// What the analyser publishes first: facts, overview and sample peak (a long file's
// loudness follows in a second pass).
Timing OverviewFirst(const std::string& path) {
    std::vector<double> t, c;
    for (int i = 0; i < 5; ++i) {
        sonivane::AnalysisCancel cancel;
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        if (!sonivane::AnalyseFile(path, cancel, sonivane::AnalysisPass::OverviewFirst))
            return {};
        t.push_back(Ms(Clock::now() - t0));
        c.push_back(CpuMs() - c0);
    }
    return {Median(t), Median(c)};
}

// The whole analysis: overview, loudness and facts in one pass.
Timing WholeAnalysis(const std::string& path, sonivane::Analysis* out) {
    std::vector<double> t, c;
    std::atomic<bool> cancel{false};
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        sonivane::AnalysisResult<sonivane::Analysis> a = sonivane::AnalyseFile(path, cancel);
        t.push_back(Ms(Clock::now() - t0));
        c.push_back(CpuMs() - c0);
        if (!a)
            return {};
        *out = std::move(a.value());
    }
    return {Median(t), Median(c)};
}

double CacheHit(const std::string& cacheDir, const std::string& path, const sonivane::Analysis& a) {
    sonivane::AnalysisCache cache(cacheDir);
    const std::optional<sonivane::FileKey> key = sonivane::StatFileKey(path);
    if (!key || !cache.Store(*key, a))
        return -1;
    std::vector<double> t;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        const bool hit = cache.Load(*key).has_value();
        t.push_back(Ms(Clock::now() - t0));
        if (!hit)
            return -1;
    }
    return Median(t);
}

// n one-shots of 0.1 to 4 s (a decaying noise burst), 16-bit stereo WAV at 44.1 kHz.
std::vector<std::string> OneShots(const std::string& folder, int n) {
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> paths;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/shot%04d.wav", i);
        const std::string p = folder + name;
        paths.push_back(p);
        if (Exists(p))
            continue;
        const double seconds = 0.1 + 3.9 * i / std::max(1, n - 1);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        if (!f)
            return {};
        const sf_count_t frames = sf_count_t(seconds * 44100);
        std::vector<float> buf(std::size_t(frames) * 2);
        for (sf_count_t k = 0; k < frames; ++k) {
            const float env = 0.8f * std::exp(-4.0f * float(k) / float(frames));
            buf[std::size_t(k) * 2] = env * noise(random);
            buf[std::size_t(k) * 2 + 1] = env * noise(random);
        }
        sf_writef_float(f, buf.data(), frames);
        sf_close(f);
    }
    return paths;
}

// Time from SetFolder to the last file's onReady.
Timing AnalyseFolder(const std::string& cacheDir, const std::vector<std::string>& paths,
                     sonivane::Analyzer** keep = nullptr) {
    // Shared with the callback: a kept analyser goes on delivering after this returns.
    struct Count {
        std::mutex m;
        std::condition_variable cv;
        std::size_t ready = 0;
    };
    const auto count = std::make_shared<Count>();
    auto* analyzer =
        new sonivane::Analyzer(cacheDir, cacheDir + "/state", [count](const std::string&) {
            std::lock_guard lock(count->m);
            ++count->ready;
            count->cv.notify_all();
        });
    const auto t0 = Clock::now();
    const double c0 = CpuMs();
    analyzer->SetFolder(paths, 0);
    Timing ms;
    {
        std::unique_lock lock(count->m);
        if (count->cv.wait_for(lock, std::chrono::minutes(5),
                               [&] { return count->ready >= paths.size(); }))
            ms = {Ms(Clock::now() - t0), CpuMs() - c0};
    }
    if (keep) {
        *keep = analyzer;
    } else {
        analyzer->Stop();
        delete analyzer;
    }
    return ms;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// The disk cache of 100,000 analysed one-shots of 0.05 s (one real analysis stored under
// 100,000 keys with names as long as a sample library's), with the default limit: what
// the entries hold, and what the cache takes on disk (allocated blocks of its folder).
bool CacheDiskUse(const std::string& data) {
    const std::vector<std::string> shot = OneShots(data + "/shortest", 1);
    if (shot.empty())
        return false;
    // 0.05 s: the one-shot cut short, as a file of its own.
    const std::string path = data + "/shortest/short.wav";
    if (!Exists(path)) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f)
            return false;
        std::vector<float> buf(2205 * 2);
        for (std::size_t k = 0; k < buf.size(); ++k)
            buf[k] = 0.5f * std::sin(float(k) * 0.05f);
        sf_writef_float(f, buf.data(), 2205);
        sf_close(f);
    }
    std::atomic<bool> cancel{false};
    sonivane::AnalysisResult<sonivane::Analysis> a = sonivane::AnalyseFile(path, cancel);
    std::optional<sonivane::FileKey> key = sonivane::StatFileKey(path);
    if (!a || !key)
        return false;
    const std::string folder = data + "/cache-disk";
    std::system(("rm -rf '" + folder + "'").c_str());
    sonivane::AnalysisCache cache(folder);
    std::int64_t entryBytes = 0;
    const auto t0 = Clock::now();
    constexpr int kFiles = 100000;
    for (int i = 0; i < kFiles; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/home/user/Samples/Library %03d/Drums/Kick %06d.wav",
                      i / 1000, i);
        key->path = name;
        key->inode = std::uint64_t(5000000 + i);
        entryBytes += std::int64_t(sonivane::AnalysisCache::Encode(*key, a.value()).size());
        if (!cache.Store(*key, a.value()))
            return false;
    }
    const double storeMs = Ms(Clock::now() - t0);
    // Hits in a cache this full: the next visit of a folder.
    const auto t1 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "/home/user/Samples/Library %03d/Drums/Kick %06d.wav",
                      (i * 97) / 1000, i * 97);
        key->path = name;
        key->inode = std::uint64_t(5000000 + i * 97);
        if (!cache.Load(*key))
            return false;
    }
    const double hitUs = Ms(Clock::now() - t1);
    std::int64_t disk = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                disk += std::int64_t(st.st_blocks) * 512;
        }
        ::closedir(dir);
    }
    std::printf("disk cache of 100,000 analysed files of 0.05 s: entries %.1f MiB, on disk "
                "%.1f MiB (goal <= 64 MB = 61.0 MiB); %lld entries kept; %.1f us a store, %.1f us "
                "a hit\n",
                double(entryBytes) / 1048576.0, double(disk) / 1048576.0,
                static_cast<long long>(cache.EntryCount()), storeMs * 1000 / kFiles, hitUs);
    std::system(("rm -rf '" + folder + "'").c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: analysis_bench DATA_DIR | --overview FILE | --whole FILE\n");
        return 2;
    }
    // One file's whole analysis, again and again: for a profiler.
    if (std::string(argv[1]) == "--whole" && argc > 2) {
        sonivane::Analysis a;
        const Timing t = WholeAnalysis(argv[2], &a);
        std::printf("%s: whole %.1f ms (cpu %.1f), %.2f LUFS\n", argv[2], t.wall, t.cpu,
                    a.loudness.integratedLufs);
        return 0;
    }
    // One file's overview, again and again: for a profiler.
    if (std::string(argv[1]) == "--overview" && argc > 2) {
        for (int i = 0; i < 20; ++i) {
            const Timing t = OverviewFirst(argv[2]);
            std::printf("%s: overview %.1f ms (cpu %.1f)\n", argv[2], t.wall, t.cpu);
        }
        return 0;
    }
    if (std::string(argv[1]) == "--cache-disk" && argc > 2)
        return CacheDiskUse(argv[2]) ? 0 : 1;
    const std::string data = argv[1];
    const std::string cacheDir = data + "/analysis-cache";
    std::printf("analysis (5-minute 44.1 kHz stereo files in the page cache; median of 5)\n");
    std::printf("  %-14s %20s %20s %14s  %s\n", "file", "overview ms (cpu)", "whole ms (cpu)",
                "cache hit ms", "goal (overview)");
    const struct {
        const char* name;
        double goal;
    } longs[] = {{"long.wav", 50}, {"long.flac", 200}, {"long-cbr.mp3", 300}};
    for (const auto& l : longs) {
        const std::string p = data + "/" + l.name;
        sonivane::Analysis a;
        const Timing whole = WholeAnalysis(p, &a);
        const Timing over = OverviewFirst(p);
        const double hit = CacheHit(cacheDir + "-long", p, a);
        std::printf("  %-14s %12.1f (%5.1f) %12.1f (%5.1f) %14.2f  <= %.0f ms, cache <= 5 ms"
                    " [%.1f LUFS]\n",
                    l.name, over.wall, over.cpu, whole.wall, whole.cpu, hit, l.goal,
                    a.loudness.integratedLufs);
    }

    const std::vector<std::string> shots = OneShots(data + "/oneshots", 1000);
    if (shots.empty()) {
        std::fprintf(stderr, "cannot make the one-shots\n");
        return 1;
    }
    std::system(("rm -rf '" + cacheDir + "'").c_str());
    const Timing cold = AnalyseFolder(cacheDir, shots);
    const Timing warm = AnalyseFolder(cacheDir, shots);
    std::printf("1,000 one-shots (0.1-4 s WAV), overview and loudness: first visit %.0f ms "
                "(cpu %.0f; goal <= 2000), next visit %.0f ms (cpu %.0f; goal <= 100)\n",
                cold.wall, cold.cpu, warm.wall, warm.cpu);

    // 10,000 names: ten links to each one-shot (each name is analysed on its own).
    const std::string many = data + "/tenthousand";
    ::mkdir(many.c_str(), 0755);
    std::vector<std::string> manyPaths;
    for (int copy = 0; copy < 10; ++copy) {
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const std::string p =
                many + "/c" + std::to_string(copy) + "-" + std::to_string(i) + ".wav";
            if (!Exists(p) && ::link(shots[i].c_str(), p.c_str()) != 0)
                return 1;
            manyPaths.push_back(p);
        }
    }
    std::system(("rm -rf '" + cacheDir + "-many'").c_str());
    const long before = StatusKb("VmRSS:");
    sonivane::Analyzer* analyzer = nullptr;
    const double manyMs = AnalyseFolder(cacheDir + "-many", manyPaths, &analyzer).wall;
    const long after = StatusKb("VmRSS:");
    std::printf("10,000 files analysed in %.1f s: resident %.1f MB (before the folder %.1f MB; "
                "goal <= 80 MB for the program)\n",
                manyMs / 1000, after / 1024.0, before / 1024.0);
    // What handing a folder over costs the window's thread: the same 10,000 names again
    // (results kept), and a new list of them (nothing kept).
    std::vector<double> again, fresh;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> copy = manyPaths;
        auto t0 = Clock::now();
        analyzer->SetFolder(std::move(copy), 0);
        again.push_back(Ms(Clock::now() - t0));
        std::vector<std::string> other = manyPaths;
        for (std::string& p : other)
            p += ".x";
        t0 = Clock::now();
        analyzer->SetFolder(std::move(other), 0);
        fresh.push_back(Ms(Clock::now() - t0));
        analyzer->SetFolder(manyPaths, 0); // back, for the next round
    }
    std::printf("SetFolder with 10,000 names, on the caller's thread: %.1f ms listed again, "
                "%.1f ms new\n",
                Median(again), Median(fresh));
    analyzer->Stop();
    delete analyzer;
    if (!CacheDiskUse(data)) {
        std::fprintf(stderr, "cannot measure the disk cache\n");
        return 1;
    }
    return 0;
}
