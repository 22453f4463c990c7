#pragma once

#include <functional>
#include <memory>

namespace sonivane {

// One ALSA simple mixer on a control device. Lines are looked up by element name;
// a line's volume is its playback volume. Every failure stays inside: a mixer that
// cannot be opened, or whose sound server has gone, is closed and answers false.
// Nothing is printed.
class AlsaMixer {
public:
    // Opens the mixer of a control device such as "default"; IsOpen() tells whether
    // that worked.
    explicit AlsaMixer(const char* device);
    ~AlsaMixer();
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    bool IsOpen() const;

    // The line of that name with a playback volume control, or -1.
    int FindVolumeLine(const char* name);
    bool Range(int line, long& min, long& max) const;
    // Reads the first channel.
    bool Volume(int line, long& value);
    // Writes all channels.
    bool SetVolume(int line, long value);

    // Calls onChange on this thread for every control change, also one made by
    // another program. The mixer's descriptors are watched by the event loop
    // of the calling thread.
    void Watch(std::function<void()> onChange);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonivane
