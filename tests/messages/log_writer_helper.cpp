// A separate process that logs through the stelltext library, for the tests of logging from
// several processes at once.
//   write <id> <count> <folder> <limit-kb> <order-file>: logs <count> good-class messages; each
//     one also appends "<id>-<n>" to <order-file> from the debug callback, which runs while the
//     log file is locked, and checks there that the log file is within the limit.
//   hold <file>: locks the log file as a writer does, prints "held" and waits to be killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/stelltext.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kGoodClass = 4;
constexpr uint32_t kFailureAtCertificate = 0x610B0B02;  // "Failure At Certificate [%1!s!]."

std::string g_log_path;
uint64_t g_limit = 0;
int g_order_fd = -1;
std::string g_current;
bool g_over_limit = false;

void AfterWrite(uint32_t, const char16_t*) {
    struct stat st {};
    if (stat(g_log_path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > g_limit)
        g_over_limit = true;
    const std::string line = g_current + "\n";
    if (write(g_order_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::exit(4);
}

int Write(const std::string& id, int count, const std::string& folder, uint32_t limit_kb,
          const std::string& order_file) {
    g_log_path = folder + "/STWK_Log_Good.txt";
    g_limit = uint64_t{limit_kb} * 1024;
    g_order_fd = open(order_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_order_fd < 0)
        return 2;
    SetDebugLogCallback(&AfterWrite);
    const std::u16string folder16 = platform::Utf8ToUtf16(folder);
    int logged = 0;
    for (int n = 0; n < count; ++n) {
        g_current = id + "-" + std::to_string(n);
        const std::u16string arg = platform::Utf8ToUtf16(g_current);
        if (LogMessage(kGoodClass, kFailureAtCertificate, folder16.c_str(), limit_kb, 1,
                       arg.c_str()) != 0) {
            ++logged;
        }
    }
    std::printf("logged %d\n", logged);
    return g_over_limit ? 3 : 0;
}

// Holds a log file's lock as a writer does while it appends.
int Hold(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 7)
        return Write(argv[2], std::atoi(argv[3]), argv[4],
                     static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), argv[6]);
    if (mode == "hold" && argc == 3)
        return Hold(argv[2]);
    std::fprintf(stderr,
                 "usage: write <id> <count> <folder> <limit-kb> <order-file> | hold <file>\n");
    return 1;
}
