// GetLastError/SetLastError: one value per thread, as on Windows.
#include <cerrno>

#include <winbase.h>

#include "winport/errors.h"

namespace {
// Each thread starts with ERROR_SUCCESS and sees only the errors of its own calls.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" DWORD WINAPI GetLastError(void) {
    return t_lastError;
}

extern "C" void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

namespace winport {

// Several errno values share one Windows code, so the mapping cannot be reversed. Pass errno
// before another call can change it. Callers that need a different code test for it first, as file
// creation does to turn EEXIST into ERROR_FILE_EXISTS.
DWORD ErrorOfErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBUSY:
            return ERROR_BUSY;
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        // Values without a counterpart above still give a nonzero error, so a failure never looks
        // like success.
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Lets a BOOL or bool function record its error and return in one statement; functions with
// another failure value set the error themselves.
BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace winport
