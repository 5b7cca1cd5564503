// The host's own floor for the reading module: a module that returns an
// uninitialised H x W uint8 array and does nothing else. Built by
// bench/decode_host.m into a temporary folder, for the bench alone.
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2 || nlhs > 1) mexErrMsgTxt("Expected H and W");
  const mwSize dims[2] = {static_cast<mwSize>(mxGetScalar(prhs[0])),
                          static_cast<mwSize>(mxGetScalar(prhs[1]))};
  plhs[0] = mxCreateUninitNumericArray(2, dims, mxUINT8_CLASS, mxREAL);
}
