/*
 * Turns an errno value into the texts IoError offers. kind maps codes onto fixed category names,
 * message takes the C library's description, and text and debug combine these with the number.
 */
#include "utils/io_error.h"

#include <cerrno>
#include <cstring>

#include "utils/symbol.h"

namespace orvel::utils {

IoError IoError::last() {
  // Reads errno at the moment of the call, so it must come right after the failing call, before
  // anything else can change errno.
  return IoError{errno};
}

const char* IoError::kind() const {
  // Codes with no case here, such as EIO, fall to Uncategorized; EACCES and EPERM share one name.
  switch (code) {
  case E2BIG: return "ArgumentListTooLong";
  case EADDRINUSE: return "AddrInUse";
  case EADDRNOTAVAIL: return "AddrNotAvailable";
  case EBUSY: return "ResourceBusy";
  case ECONNABORTED: return "ConnectionAborted";
  case ECONNREFUSED: return "ConnectionRefused";
  case ECONNRESET: return "ConnectionReset";
  case EDEADLK: return "Deadlock";
  case EDQUOT: return "FilesystemQuotaExceeded";
  case EEXIST: return "AlreadyExists";
  case EFBIG: return "FileTooLarge";
  case EHOSTUNREACH: return "HostUnreachable";
  case EINTR: return "Interrupted";
  case EINVAL: return "InvalidInput";
  case EISDIR: return "IsADirectory";
  case ELOOP: return "FilesystemLoop";
  case ENOENT: return "NotFound";
  case ENOMEM: return "OutOfMemory";
  case ENOSPC: return "StorageFull";
  case ENOSYS: return "Unsupported";
  case EMLINK: return "TooManyLinks";
  case ENAMETOOLONG: return "InvalidFilename";
  case ENETDOWN: return "NetworkDown";
  case ENETUNREACH: return "NetworkUnreachable";
  case ENOTCONN: return "NotConnected";
  case ENOTDIR: return "NotADirectory";
  case ENOTEMPTY: return "DirectoryNotEmpty";
  case EPIPE: return "BrokenPipe";
  case EROFS: return "ReadOnlyFilesystem";
  case ESPIPE: return "NotSeekable";
  case ESTALE: return "StaleNetworkFileHandle";
  case ETIMEDOUT: return "TimedOut";
  case ETXTBSY: return "ExecutableFileBusy";
  case EXDEV: return "CrossesDevices";
  case EINPROGRESS: return "InProgress";
  case EACCES:
  case EPERM: return "PermissionDenied";
  case EAGAIN: return "WouldBlock";
  default: return "Uncategorized";
  }
}

std::string IoError::message() const {
  // Converting to std::string copies the text at once, before a later strerror call can overwrite
  // its buffer.
  return std::strerror(code);
}

std::string IoError::text() const {
  return message() + " (os error " + std::to_string(code) + ")";
}

std::string IoError::debug() const {
  // Unlike text(), the message is passed through debug_string before it is embedded.
  return "Os { code: " + std::to_string(code) + ", kind: " + kind() +
         ", message: " + debug_string(message()) + " }";
}

} // namespace orvel::utils
