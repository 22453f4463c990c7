#include "platform/media/MediaChannel.h"

namespace sonivane {

struct MediaChannel::Impl {};

MediaChannel::MediaChannel() : impl_(std::make_unique<Impl>()) {}
MediaChannel::~MediaChannel() = default;

std::uint32_t MediaChannel::SendString(std::string_view, std::string* answer, std::size_t) {
    if (answer)
        answer->clear();
    return MCIERR_UNRECOGNIZED_COMMAND;
}

std::string MediaChannel::ErrorString(std::uint32_t) { return "Not built yet."; }

} // namespace sonivane
