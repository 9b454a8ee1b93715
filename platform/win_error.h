/*
 * Names the error numbers that the system logs and compares, as constants of one unsigned 32-bit
 * type that keep their Windows values. It also declares the two helpers built on them: FromErrno,
 * which turns an errno value into one of these numbers, and ErrorText, which gives a number's
 * text.
 */
#pragma once

#include <cstdint>
#include <string>

// The error numbers that the system logs and compares keep their Windows values.
namespace platform {

using ErrorCode = uint32_t;

// Success is zero, so a result can be tested against this name or against zero alike.
inline constexpr ErrorCode kErrorSuccess = 0;
inline constexpr ErrorCode kErrorInvalidFunction = 1;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorPathNotFound = 3;
inline constexpr ErrorCode kErrorTooManyOpenFiles = 4;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorNotEnoughMemory = 8;
inline constexpr ErrorCode kErrorInvalidData = 13;
inline constexpr ErrorCode kErrorOutOfMemory = 14;
inline constexpr ErrorCode kErrorWriteFault = 29;
inline constexpr ErrorCode kErrorReadFault = 30;
inline constexpr ErrorCode kErrorSharingViolation = 32;
inline constexpr ErrorCode kErrorHandleEof = 38;
inline constexpr ErrorCode kErrorNotSupported = 50;
// File-exists (80) and already-exists (183) are distinct numbers, so a comparison with one never
// matches a code carrying the other.
inline constexpr ErrorCode kErrorFileExists = 80;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorBrokenPipe = 109;
inline constexpr ErrorCode kErrorDiskFull = 112;
inline constexpr ErrorCode kErrorInsufficientBuffer = 122;
inline constexpr ErrorCode kErrorInvalidName = 123;
inline constexpr ErrorCode kErrorDirNotEmpty = 145;
inline constexpr ErrorCode kErrorBadPathname = 161;
inline constexpr ErrorCode kErrorBusy = 170;
inline constexpr ErrorCode kErrorAlreadyExists = 183;
inline constexpr ErrorCode kErrorFilenameExcedRange = 206;
inline constexpr ErrorCode kErrorBadPipe = 230;
inline constexpr ErrorCode kErrorPipeBusy = 231;
inline constexpr ErrorCode kErrorNoData = 232;
inline constexpr ErrorCode kErrorPipeNotConnected = 233;
inline constexpr ErrorCode kErrorMoreData = 234;
// Written in hex, unlike its neighbours: 0x102 is 258, which falls between 234 and 259, and the
// name lacks the kError prefix the others share.
inline constexpr ErrorCode kWaitTimeout = 0x102;
inline constexpr ErrorCode kErrorNoMoreItems = 259;
inline constexpr ErrorCode kErrorNotOwner = 288;
inline constexpr ErrorCode kErrorPipeConnected = 535;
// Aborted (995) and cancelled (1223) are likewise two separate numbers to compare against.
inline constexpr ErrorCode kErrorOperationAborted = 995;
inline constexpr ErrorCode kErrorIoPending = 997;
inline constexpr ErrorCode kErrorBadDb = 1009;
inline constexpr ErrorCode kErrorKeyDeleted = 1018;
inline constexpr ErrorCode kErrorServiceRequestTimeout = 1053;
inline constexpr ErrorCode kErrorServiceAlreadyRunning = 1056;
inline constexpr ErrorCode kErrorServiceDisabled = 1058;
inline constexpr ErrorCode kErrorServiceDoesNotExist = 1060;
inline constexpr ErrorCode kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr ErrorCode kErrorServiceNotActive = 1062;
inline constexpr ErrorCode kErrorFailedServiceControllerConnect = 1063;
inline constexpr ErrorCode kErrorServiceExists = 1073;
inline constexpr ErrorCode kErrorCancelled = 1223;
// The list is not in strict numeric order here, with 1332 coming before 1314; every value is still
// distinct, so the order carries no meaning.
inline constexpr ErrorCode kErrorNoneMapped = 1332;
inline constexpr ErrorCode kErrorPrivilegeNotHeld = 1314;
inline constexpr ErrorCode kErrorCannotImpersonate = 1368;
inline constexpr ErrorCode kErrorTimeout = 1460;

// Maps an errno value onto the Windows number the callers expect.
ErrorCode FromErrno(int err);
// The error's text as FormatMessage gives it for the system table, without a line end.
std::string ErrorText(ErrorCode code);

}  // namespace platform
