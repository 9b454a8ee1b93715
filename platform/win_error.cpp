/*
 * Translates POSIX errno values into the Windows error numbers the rest of the code returns, and
 * turns such numbers into message text. FromErrno maps several errno values onto one code, so the
 * errno cannot be recovered from its result. ErrorText has one fixed sentence per listed code and
 * a numbered fallback for the rest, so it always returns some text. A failing system call's errno
 * goes through FromErrno and, when shown to a user, through ErrorText.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace platform {

ErrorCode FromErrno(int err) {
    // Only the errno values listed map to specific codes. Any other becomes kErrorInvalidFunction.
    switch (err) {
        // An errno of 0 gives success, so the function can be applied to a value that may be zero.
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        // Denied permission, a missing privilege and a read-only file system all look the same to
        // callers: each gives access denied.
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EEXIST:
            return kErrorAlreadyExists;
        case EINVAL:
            return kErrorInvalidParameter;
        case ENOSPC:
            return kErrorDiskFull;
        // Both the per-process and the system-wide descriptor limits end up as the one
        // too-many-open-files code.
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        // A peer that closed its end and one that reset the connection give the same broken pipe.
        // A refused connection counts as no process on the pipe's other end.
        case EPIPE:
        case ECONNRESET:
            return kErrorBrokenPipe;
        case ECONNREFUSED:
            return kErrorPipeNotConnected;
        // ETIMEDOUT yields kWaitTimeout, not kErrorTimeout, so callers comparing against the wait
        // code see these time-outs too.
        case ETIMEDOUT:
            return kWaitTimeout;
        case EBUSY:
        // EAGAIN from a non-blocking call is reported as busy, so a caller cannot tell it from
        // EBUSY.
        case EAGAIN:
            return kErrorBusy;
        case ELOOP:
            return kErrorAccessDenied;  // a symbolic link where none may be
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EIO:
            return kErrorReadFault;
        default:
            return kErrorInvalidFunction;
    }
}

std::string ErrorText(ErrorCode code) {
    // Every code FromErrno can return has its own sentence here, so ErrorText(FromErrno(EROFS))
    // gives "Access is denied."
    switch (code) {
        case kErrorSuccess:
            return "The operation completed successfully.";
        case kErrorInvalidFunction:
            return "Incorrect function.";
        case kErrorFileNotFound:
            return "The system cannot find the file specified.";
        case kErrorPathNotFound:
            return "The system cannot find the path specified.";
        case kErrorTooManyOpenFiles:
            return "The system cannot open the file.";
        case kErrorAccessDenied:
            return "Access is denied.";
        case kErrorInvalidHandle:
            return "The handle is invalid.";
        case kErrorNotEnoughMemory:
            return "Not enough storage is available to process this command.";
        case kErrorInvalidData:
            return "The data is invalid.";
        case kErrorOutOfMemory:
            return "Not enough storage is available to complete this operation.";
        case kErrorWriteFault:
            return "The system cannot write to the specified device.";
        case kErrorReadFault:
            return "The system cannot read from the specified device.";
        case kErrorSharingViolation:
            return "The process cannot access the file because it is being used by another "
                   "process.";
        case kErrorHandleEof:
            return "Reached the end of the file.";
        case kErrorNotSupported:
            return "The request is not supported.";
        case kErrorFileExists:
            return "The file exists.";
        case kErrorInvalidParameter:
            return "The parameter is incorrect.";
        case kErrorBrokenPipe:
            return "The pipe has been ended.";
        case kErrorDiskFull:
            return "There is not enough space on the disk.";
        case kErrorInsufficientBuffer:
            return "The data area passed to a system call is too small.";
        case kErrorInvalidName:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case kErrorDirNotEmpty:
            return "The directory is not empty.";
        case kErrorBadPathname:
            return "The specified path is invalid.";
        case kErrorBusy:
            return "The requested resource is in use.";
        case kErrorAlreadyExists:
            return "Cannot create a file when that file already exists.";
        case kErrorFilenameExcedRange:
            return "The filename or extension is too long.";
        case kErrorBadPipe:
            return "The pipe state is invalid.";
        case kErrorPipeBusy:
            return "All pipe instances are busy.";
        case kErrorNoData:
            return "The pipe is being closed.";
        case kErrorPipeNotConnected:
            return "No process is on the other end of the pipe.";
        case kErrorMoreData:
            return "More data is available.";
        // kWaitTimeout and kErrorTimeout, both time-outs, keep separate sentences.
        case kWaitTimeout:
            return "The wait operation timed out.";
        case kErrorNoMoreItems:
            return "No more data is available.";
        case kErrorNotOwner:
            return "Attempt to release mutex not owned by caller.";
        case kErrorPipeConnected:
            return "There is a process on other end of the pipe.";
        case kErrorOperationAborted:
            return "The I/O operation has been aborted because of either a thread exit or an "
                   "application request.";
        case kErrorIoPending:
            return "Overlapped I/O operation is in progress.";
        case kErrorBadDb:
            return "The configuration registry database is corrupt.";
        case kErrorKeyDeleted:
            return "Illegal operation attempted on a registry key that has been marked for "
                   "deletion.";
        case kErrorCancelled:
            return "The operation was canceled by the user.";
        // These service texts are what callers see for the service control results, for example
        // kErrorServiceDoesNotExist when the unit file is missing and kErrorServiceNotActive when
        // a stop is asked of a stopped service.
        case kErrorServiceRequestTimeout:
            return "The service did not respond to the start or control request in a timely "
                   "fashion.";
        case kErrorServiceAlreadyRunning:
            return "An instance of the service is already running.";
        case kErrorServiceDisabled:
            return "The service cannot be started, either because it is disabled or because it has "
                   "no enabled devices associated with it.";
        case kErrorServiceDoesNotExist:
            return "The specified service does not exist as an installed service.";
        case kErrorServiceCannotAcceptCtrl:
            return "The service cannot accept control messages at this time.";
        case kErrorServiceNotActive:
            return "The service has not been started.";
        case kErrorFailedServiceControllerConnect:
            return "The service process could not connect to the service controller.";
        case kErrorServiceExists:
            return "The specified service already exists.";
        case kErrorPrivilegeNotHeld:
            return "A required privilege is not held by the client.";
        case kErrorNoneMapped:
            return "No mapping between account names and security IDs was done.";
        case kErrorCannotImpersonate:
            return "Unable to impersonate using a named pipe until data has been read from that "
                   "pipe.";
        case kErrorTimeout:
            return "This operation returned because the timeout period expired.";
        // A code with no sentence still gets a text that carries its number: code n gives "Unknown
        // error n."
        default:
            return "Unknown error " + std::to_string(code) + ".";
    }
}

}  // namespace platform
