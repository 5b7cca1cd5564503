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
#include <cstring>
#include <limits>

#include "mex.h"
#include "telvane.hpp"

// The module's one exported symbol.
#if defined(_WIN32)
#define TELVANE_ENTRY_POINT extern "C" __declspec(dllexport)
#else
#define TELVANE_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

namespace {

[[maybe_unused]] __attribute__((used)) const char kRevision[] = "$Id$";

constexpr char kNameHasNul[] = "FILENAME must not contain a NUL character";
constexpr char kNameNotConverted[] =
    "FILENAME is too long to convert to a file name";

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
  // Room for two narrow bytes per character and the closing NUL.
  const std::size_t rows = mxGetM(fileArg);
  const std::size_t cols = mxGetN(fileArg);
  const std::size_t maxSize = std::numeric_limits<std::size_t>::max();
  if (rows != 0 && cols > (maxSize - 1) / 2 / rows) return kNameNotConverted;
  const std::size_t chars = rows * cols;
  const std::size_t nameSize = 2 * chars + 1;

  auto* name = static_cast<char*>(mxCalloc(nameSize, 1));
  const char* failure = nullptr;
  if (mxGetString(fileArg, name, nameSize) != 0) {
    failure = kNameNotConverted;
  } else if (std::strlen(name) < chars) {
    // Every character but NUL converts to at least one non-zero byte: a
    // shorter string means the name stopped early at a NUL.
    failure = kNameHasNul;
  } else {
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
  mxFree(name);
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
