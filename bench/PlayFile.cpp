// Plays one file through the media channel, as the window does on a click, for a given
// number of seconds: the stream that bench/pipewire-wakeups.sh measures against paplay's.
//   play_file FILE SECONDS
#include "platform/media/MediaChannel.h"

#include "support/OpenCommand.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: play_file FILE SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    sonivane::MediaChannel channel;
    if (const std::uint32_t r = channel.SendString(sonivane::test::OpenCmd(argv[1])); r != 0) {
        std::fprintf(stderr, "play_file: open failed (%u): %s\n", r,
                     sonivane::MediaChannel::ErrorString(r).c_str());
        return 1;
    }
    if (const std::uint32_t r = channel.SendString("play voice1"); r != 0) {
        std::fprintf(stderr, "play_file: play failed (%u)\n", r);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return channel.SendString("close voice1") == 0 ? 0 : 1;
}
