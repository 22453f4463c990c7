#pragma once

#include <cstddef>

namespace sonivane {

// write(2) until every byte is written, again after EINTR and after a short write; 0 or the
// errno value of the write that failed.
int WriteAll(int fd, const void* data, std::size_t size);

} // namespace sonivane
