// telvane(FILENAME, data): the host's entry point.
//
// Appends every column of the uint8 matrix `data` to the end of the file
// FILENAME, each encoded as one run-length line of the PCX file format.
// The call has two visible steps: check the arguments, then do the job; the
// host's error service is called once, at the end (see gateway.hpp).
#include <cstddef>
#include <cstdint>

#include "encode/append.hpp"
#include "gateway.hpp"
#include "mex.h"

namespace {

// The module's revision, expanded by git on checkout (see .gitattributes).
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

// Step 2: appends `data` to the file `name`. Returns nullptr or the failure
// message.
const char* appendToFile(const char* name, const mxArray* dataArg) {
  const bool empty = mxIsEmpty(dataArg);
  const std::size_t m = empty ? 0 : mxGetM(dataArg);
  const std::size_t n = empty ? 0 : mxGetN(dataArg);
  const std::uint8_t* bytes = empty ? nullptr : telvane::hostBytes(dataArg);
  const int error = telvane::appendMatrix(name, m, n, bytes, telvane::obtainFromHost,
                                          telvane::releaseToHost);
  return error == telvane::kOk ? nullptr : telvane::errorText(error);
}

}  // namespace

TELVANE_ENTRY_POINT void mexFunction(
    int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)plhs;  // the module returns nothing
  const char* failure = checkArguments(nlhs, nrhs, prhs);
  if (failure == nullptr) {
    failure = telvane::withFileName(
        prhs[0], [&](const char* name) { return appendToFile(name, prhs[1]); });
  }
  telvane::raiseIfFailed(failure);
}
