// telvane(FILENAME, data): the host's entry point.
//
// Appends every column of the uint8 matrix `data` to the end of the file
// FILENAME, each encoded as one run-length line of the PCX file format.
// The call has two visible steps: check the arguments, then do the job. The
// host's error service is called in one place only, at the end of
// mexFunction, once nothing is held: no stream open, no buffer taken, no
// object with a destructor alive, no catch block around it.
#include <cstddef>
#include <cstdint>

#include "gateway.hpp"
#include "mex.h"
#include "telvane.hpp"

namespace {

[[maybe_unused]] __attribute__((used)) const char kRevision[] = "$Id$";

// Step 1: the argument checks, in their fixed order. Returns the message of
// the first that fails, or nullptr.
const char* checkArguments(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2) return "Too few input arguments";
  if (nrhs > 2) return "Too many input arguments";
  if (nlhs > 0) return "Too many output arguments";
  if (!mxIsChar(prhs[0])) return "FILENAME must be a string";
  if (!mxIsUint8(prhs[1])) return "Class of data array must be uint8";
  return nullptr;
}

// The core's working memory (line buffer and stream buffer) comes from the
// host's allocator.
void* obtainFromHost(std::size_t bytes) { return mxCalloc(bytes, 1); }
void releaseToHost(void* block) { mxFree(block); }

// Appends `data` to the file named by `fileArg`. Returns nullptr, or the
// failure message once every buffer and stream has been given back.
const char* appendToFile(const mxArray* fileArg, const mxArray* dataArg) {
  char* name = nullptr;
  const char* failure = telvane::copyHostFileName(fileArg, &name);
  if (failure == nullptr) {
    const bool empty = mxIsEmpty(dataArg);
    const std::size_t m = empty ? 0 : mxGetM(dataArg);
    const std::size_t n = empty ? 0 : mxGetN(dataArg);
    const auto* bytes = empty ? nullptr
                              : reinterpret_cast<const std::uint8_t*>(
                                    mxGetPr(dataArg));
    const int error = telvane::appendMatrix(name, m, n, bytes, obtainFromHost,
                                            releaseToHost);
    if (error != telvane::kOk) failure = telvane::errorText(error);
  }
  if (name != nullptr) mxFree(name);
  return failure;
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)plhs;  // the module returns nothing
  const char* failure = checkArguments(nlhs, nrhs, prhs);
  if (failure == nullptr) failure = appendToFile(prhs[0], prhs[1]);
  if (failure != nullptr) mexErrMsgTxt(failure);
}
