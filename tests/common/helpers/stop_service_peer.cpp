// Stops a service from a process of its own (run as another user by the tests):
//   stop_service_peer NAME LIMIT_MS   prints "result N" with StopServiceAndWait's result.
#include <cstdio>
#include <cstdlib>

#include "common/helpers/service_helpers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stop_service_peer NAME LIMIT_MS\n");
        return 64;
    }
    const auto limit = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::printf("result %u\n", common::StopServiceAndWait(argv[1], limit));
    return 0;
}
