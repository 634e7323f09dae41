/*
 * Folds the many errno values into the few statuses that callers tell apart; a value not listed,
 * such as EIO or EEXIST, becomes kAudioFileIOError, so the original cause cannot be recovered from
 * the status.
 */
#include "platform/QVAudioFileTypes.h"

#include <cerrno>

OSStatus QVAudioFileStatusForErrno(int error)
{
    switch (error) {
    case 0:
        return kAudioNoErr;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kAudioFileFileNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return kAudioFilePermissionsError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return kAudioFileDiskFullError;
    case ENOMEM:
        return kAudioFileMemFullError;
    case EISDIR:
        return kAudioFileUnspecifiedError;
    default:
        return kAudioFileIOError;
    }
}
