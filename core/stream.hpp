// The error number of a failed C library call, for all of the core.
// Internal to the core.
#ifndef TELVANE_CORE_STREAM_HPP
#define TELVANE_CORE_STREAM_HPP

#include <cerrno>

namespace telvane {

// The current errno, or EIO when a failing call left it unset, so that a
// failure is never mistaken for success.
inline int currentError() noexcept { return errno != 0 ? errno : EIO; }

}  // namespace telvane

#endif
