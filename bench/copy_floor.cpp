// The other floor of the writers in the host, for inputs far larger than
// their output: copy_floor (ARRAY) copies ARRAY's bytes once with memcpy
// into a buffer kept between calls (so that the figure is the copy, not the
// system's fresh pages). Built by bench/forms.py into a temporary folder,
// for the bench alone.
#include <cstdlib>
#include <cstring>

#include "mex.h"

namespace {
void* gBuffer = nullptr;
std::size_t gSize = 0;
}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)plhs;
  if (nrhs != 1 || nlhs > 0) mexErrMsgTxt("Expected one array");
  const std::size_t bytes = mxGetNumberOfElements(prhs[0]) * mxGetElementSize(prhs[0]);
  if (bytes > gSize) {
    std::free(gBuffer);
    gBuffer = std::malloc(bytes);
    if (gBuffer == nullptr) mexErrMsgTxt("out of memory");
    std::memset(gBuffer, 1, bytes);
    gSize = bytes;
  }
  std::memcpy(gBuffer, mxGetData(prhs[0]), bytes);
}
