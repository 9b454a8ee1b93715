// Writes and reads carry on across signals and short transfers: a pipe with a small buffer and a
// signal handler installed without SA_RESTART make the kernel stop both half-way again and again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files/full_io.h"

namespace {

void Interrupted(int) {}

class FullIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = Interrupted;  // no SA_RESTART: blocked calls return early
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
        ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 4096);
    }
    void TearDown() override {
        ::close(pipe_[0]);
        if (pipe_[1] >= 0)
            ::close(pipe_[1]);
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

    // Interrupts `thread` until `done`.
    static void Pester(pthread_t thread, const std::atomic<bool>& done) {
        while (!done) {
            ::pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    struct sigaction previous_ {};
    int pipe_[2] = {-1, -1};
};

TEST_F(FullIoTest, EveryByteArrivesInOrderThroughInterruptedWrites) {
    std::string sent(1024 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
        written = platform::WriteAll(pipe_[1], sent);
        done = true;
        // The reader sees the end here, whether every byte was written or not.
        ::close(pipe_[1]);
        pipe_[1] = -1;
    });
    std::thread pester([&] { Pester(writer.native_handle(), done); });
    std::string received;
    char chunk[1000];
    for (;;) {
        const ssize_t n = platform::ReadSome(pipe_[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        received.append(chunk, static_cast<size_t>(n));
    }
    pester.join();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == sent) << "bytes lost or repeated";
}

TEST_F(FullIoTest, AnInterruptedReadIsRepeatedNotReportedAsAnError) {
    std::atomic<bool> done{false};
    ssize_t result = 0;
    char byte = 0;
    std::thread reader([&] {
        result = platform::ReadSome(pipe_[0], &byte, 1);
        done = true;
    });
    std::thread pester([&] { Pester(reader.native_handle(), done); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(pipe_[1], "z", 1), 1);
    pester.join();
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(byte, 'z');
}

TEST_F(FullIoTest, AWriteToAClosedReaderFails) {
    ::signal(SIGPIPE, SIG_IGN);
    ::close(pipe_[0]);
    pipe_[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(platform::WriteAll(pipe_[1], std::string(100, 'x')));
}

}  // namespace
