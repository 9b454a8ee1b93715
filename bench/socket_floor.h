#pragma once

#include <cstddef>
#include <string>

// The floor a local service is measured against: a bare Unix-socket server whose threads block
// in accept, each reading a request of a fixed size and writing a reply of a fixed size, and a
// client making the same exchange with nothing but blocking socket calls. One connection per
// exchange, as the revocation channel has it.
namespace bench {

struct FloorSizes {
    size_t request_bytes = 0;
    size_t reply_bytes = 0;
};

// Listens at `path` and serves on `threads` threads until the process ends; false when it
// cannot listen. `on_listening` runs once the socket takes connections.
bool ServeFloor(const std::string& path, FloorSizes sizes, int threads, void (*on_listening)());

// One exchange with the floor server; false when it failed.
bool FloorRoundTrip(const std::string& path, FloorSizes sizes);

}  // namespace bench
