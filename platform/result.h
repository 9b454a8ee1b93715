#pragma once

#include <optional>
#include <utility>

#include "platform/win_error.h"

namespace platform {

// A value or the error code that says why there is none: the one result type of the layer.
template <class T>
class Result {
  public:
    Result(T v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
    static Result Fail(ErrorCode error) { return Result(error); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    ErrorCode error() const { return error_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

  private:
    explicit Result(ErrorCode error) : error_(error) {}
    std::optional<T> value_;
    ErrorCode error_ = kErrorSuccess;
};

}  // namespace platform
