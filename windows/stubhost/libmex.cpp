// libmex.dll of the test host: the error service ends the call by ending
// the thread that runs it, as a host that jumps back would: nothing of the
// module's frames runs after it.
#include <windows.h>

#include <cstring>

#include "stub.h"

namespace {
char lastError[512];
}

extern "C" {

void mexErrMsgTxt(const char* message) {
  std::strncpy(lastError, message, sizeof lastError - 1);
  lastError[sizeof lastError - 1] = '\0';
  ExitThread(1);
}

const char* stubLastError(void) { return lastError; }
void stubClearError(void) { lastError[0] = '\0'; }

}  // extern "C"
