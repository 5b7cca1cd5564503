// libmex.dll of the test host: the error service ends the call by ending
// the thread that runs it, as a host that jumps back would: nothing of the
// module's frames runs after it.
#include <windows.h>

#include <cstring>

#include "stub.h"

namespace {
char lastError[512];
void (*atExit[8])(void) = {};  // one for each module loaded
}

extern "C" {

void mexErrMsgTxt(const char* message) {
  std::strncpy(lastError, message, sizeof lastError - 1);
  lastError[sizeof lastError - 1] = '\0';
  ExitThread(1);
}

// The host's functions the modules call: false (ROWS, COLS) alone; any
// other call fails, as a raised error, with its message as the array.
mxArray* mexCallMATLABWithTrap(int nargout, mxArray* argout[], int nargin, mxArray* argin[],
                               const char* name) {
  if (std::strcmp(name, "false") == 0 && nargout == 1 && nargin == 2 && mxIsDouble(argin[0]) &&
      mxIsDouble(argin[1])) {
    argout[0] = stubNewNumeric(kStubLogical, static_cast<size_t>(*mxGetPr(argin[0])),
                               static_cast<size_t>(*mxGetPr(argin[1])), nullptr);
    return nullptr;
  }
  return mxCreateString("the test host has no such function");
}

int mexAtExit(void (*function)(void)) {
  for (auto& slot : atExit) {
    if (slot == nullptr || slot == function) {
      slot = function;
      return 0;
    }
  }
  return 1;
}

// What the host does as it unloads the modules.
void stubRunAtExit(void) {
  for (auto& slot : atExit) {
    if (slot != nullptr) slot();
    slot = nullptr;
  }
}

const char* stubLastError(void) { return lastError; }
void stubClearError(void) { lastError[0] = '\0'; }

}  // extern "C"
