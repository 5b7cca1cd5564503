// The floor of the writers in the host: write_floor (NAME, BYTES) writes the
// uint8 array BYTES to a new file NAME with write(2), as many requests as
// the system takes, and nothing else. Built by bench/threads.py into a
// temporary folder, for the bench alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)plhs;
  if (nrhs != 2 || nlhs > 0 || !mxIsChar(prhs[0]) || !mxIsUint8(prhs[1])) {
    mexErrMsgTxt("Expected NAME and a uint8 array");
  }
  char name[4096];
  if (mxGetString(prhs[0], name, sizeof name) != 0) mexErrMsgTxt("NAME too long");
  const auto* bytes = static_cast<const std::uint8_t*>(mxGetData(prhs[1]));
  std::size_t left = mxGetNumberOfElements(prhs[1]);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) mexErrMsgTxt("cannot create NAME");
  while (left != 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}
