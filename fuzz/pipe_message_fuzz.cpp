// Reads a frame from arbitrary bytes, then takes the body apart as a message would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/ipc/message_buffer.h"
#include "common/ipc/pipe_frame.h"

namespace {

// A read-only channel over the input: each ReadExact takes the next bytes in order, and writes
// report success and are discarded.
class InputStream : public common::ByteChannel {
  public:
    explicit InputStream(std::span<const uint8_t> input) : input_(input) {}
    bool ReadExact(std::span<uint8_t> out) override {
        // A short read consumes nothing and fails, as at the end of a stream.
        if (input_.size() < out.size()) {
            return false;
        }
        std::copy_n(input_.begin(), out.size(), out.begin());
        input_ = input_.subspan(out.size());
        return true;
    }
    bool WriteAll(std::span<const uint8_t>) override { return true; }

  private:
    std::span<const uint8_t> input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputStream stream({data, size});
    uint8_t kind = 0;
    common::MessageId error = 0;
    auto body = common::ReadPipeFrame(stream, &kind, &error);
    if (!body) {
        return 0;
    }
    common::MessageBuffer in(*body);
    uint32_t selector = 0;
    // Each dword picks the next reader, so the input decides the order of string, blob and status
    // reads. The loop ends when GetDword fails.
    while (in.GetDword(&selector)) {
        switch (selector % 3) {
            case 0:
                (void)in.GetString();
                break;
            case 1:
                (void)in.GetBlob();
                break;
            default:
                (void)in.GetRevocationStatus();
                break;
        }
    }
    return 0;
}
