#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/ipc/byte_channel.h"

namespace stwtest {

// Bytes to read and a record of what was written, for frame tests that need no peer.
class MemoryStream : public common::ByteChannel {
  public:
    explicit MemoryStream(std::vector<uint8_t> input = {}) : input_(std::move(input)) {}

    bool ReadExact(std::span<uint8_t> out) override {
        if (input_.size() - position_ < out.size()) {
            position_ = input_.size();
            return false;
        }
        std::copy_n(input_.begin() + position_, out.size(), out.begin());
        position_ += out.size();
        return true;
    }
    bool WriteAll(std::span<const uint8_t> bytes) override {
        ++writes;
        written.insert(written.end(), bytes.begin(), bytes.end());
        return true;
    }

    std::vector<uint8_t> written;
    int writes = 0;
    size_t consumed() const { return position_; }

  private:
    std::vector<uint8_t> input_;
    size_t position_ = 0;
};

}  // namespace stwtest
