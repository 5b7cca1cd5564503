// The test host's own operations, beside the host interface it implements:
// how the harness makes arrays, and what it learns after a call.
#ifndef TELVANE_WINDOWS_STUB_H
#define TELVANE_WINDOWS_STUB_H

#include <cstddef>
#include <cstdint>

#include "mex.h"

extern "C" {

// The classes the test host knows.
enum StubClass { kStubChar, kStubDouble, kStubInt8, kStubUint8, kStubLogical, kStubStruct };

// A character array of rows x cols 16-bit code units (column order); the
// narrow form of a unit is its UTF-8 encoding, one to three bytes.
TELVANE_HOST_API mxArray* stubNewChar(const std::uint16_t* units, size_t rows, size_t cols);
// A character array that claims rows x cols units but holds none, to try
// sizes whose arithmetic would overflow.
TELVANE_HOST_API mxArray* stubNewHugeChar(size_t rows, size_t cols);
// A numeric array of rows x cols elements of the class, copied from data.
TELVANE_HOST_API mxArray* stubNewNumeric(int cls, size_t rows, size_t cols, const void* data);
// The same with a third size: rows x cols x pages.
TELVANE_HOST_API mxArray* stubNewArray3(int cls, size_t rows, size_t cols, size_t pages,
                                        const void* data);
TELVANE_HOST_API void stubDestroy(mxArray* array);
// A struct's field names in order, joined by commas, and field `name` of its
// first element (nullptr when it has none or it is unset).
TELVANE_HOST_API const char* stubFieldNames(const mxArray* array);
TELVANE_HOST_API const mxArray* stubGetField(const mxArray* array, const char* name);
// Blocks from mxCalloc not yet given back; stubFreeAll releases them, as
// the host does after a call that ended with an error.
TELVANE_HOST_API size_t stubLiveBlocks(void);
TELVANE_HOST_API void stubFreeAll(void);

// libmex: the message of the last mexErrMsgTxt, or "" after stubClearError.
TELVANE_HOST_API const char* stubLastError(void);
// Runs what the module gave mexAtExit, as the host does when it unloads it.
TELVANE_HOST_API void stubRunAtExit(void);
TELVANE_HOST_API void stubClearError(void);
}

#endif
