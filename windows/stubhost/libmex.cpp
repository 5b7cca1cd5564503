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
