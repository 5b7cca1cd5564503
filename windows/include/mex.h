/* The host interface as the module uses it, for the Windows build: the
 * operations of libmx and libmex that the gateway calls, declared from what
 * the gateway needs of them, and nothing else. The functions come from the
 * host's libmx.dll and libmex.dll at load time. */
#ifndef TELVANE_WINDOWS_MEX_H
#define TELVANE_WINDOWS_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* An array of the host's; the module only passes pointers to it around. */
typedef struct mxArray_tag mxArray;

#ifdef TELVANE_HOST_BUILD
#define TELVANE_HOST_API __declspec(dllexport)
#else
#define TELVANE_HOST_API __declspec(dllimport)
#endif

/* Array sizes, classes and kinds. */
typedef size_t mwSize;
typedef enum { mxLOGICAL_CLASS = 3, mxDOUBLE_CLASS = 6, mxUINT8_CLASS = 9 } mxClassID;
/* A logical element, one byte as the host stores it. */
typedef bool mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* libmx: array queries and memory. */
TELVANE_HOST_API bool mxIsChar(const mxArray* array);
TELVANE_HOST_API bool mxIsUint8(const mxArray* array);
TELVANE_HOST_API bool mxIsLogical(const mxArray* array);
TELVANE_HOST_API bool mxIsDouble(const mxArray* array);
TELVANE_HOST_API mwSize mxGetNumberOfDimensions(const mxArray* array);
TELVANE_HOST_API const mwSize* mxGetDimensions(const mxArray* array);
TELVANE_HOST_API size_t mxGetNumberOfElements(const mxArray* array);
TELVANE_HOST_API void* mxGetData(const mxArray* array);
TELVANE_HOST_API bool mxIsEmpty(const mxArray* array);
TELVANE_HOST_API size_t mxGetM(const mxArray* array);
TELVANE_HOST_API size_t mxGetN(const mxArray* array);
TELVANE_HOST_API double* mxGetPr(const mxArray* array);
TELVANE_HOST_API bool mxIsStruct(const mxArray* array);
/* Field `name` of element `index` (column order) of a struct array; nullptr
 * when it has no such field or element. */
TELVANE_HOST_API mxArray* mxGetField(const mxArray* array, mwSize index, const char* name);
/* Copies a character array into buf as a NUL-terminated narrow string of
 * at most buflen bytes; non-zero when it did not fit. */
TELVANE_HOST_API int mxGetString(const mxArray* array, char* buf, size_t buflen);
TELVANE_HOST_API void* mxCalloc(size_t count, size_t size);
TELVANE_HOST_API void* mxMalloc(size_t size);
TELVANE_HOST_API mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity kind);
TELVANE_HOST_API mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims,
                                                     mxClassID cls, mxComplexity kind);
/* A rows x cols struct array with the fields named, every field empty. */
TELVANE_HOST_API mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields,
                                               const char** fieldnames);
/* Sets field `name` of element `index` to `value`, which the struct then owns. */
TELVANE_HOST_API void mxSetField(mxArray* array, mwSize index, const char* name, mxArray* value);
TELVANE_HOST_API mxArray* mxCreateDoubleScalar(double value);
/* A 1 x N character array of the NUL-terminated narrow string. */
TELVANE_HOST_API mxArray* mxCreateString(const char* text);
TELVANE_HOST_API void mxDestroyArray(mxArray* array);
TELVANE_HOST_API void mxFree(void* block);

/* libmex: ends the call with a message; does not return. */
TELVANE_HOST_API void mexErrMsgTxt(const char* message);
/* Registers `function` to run when the host unloads the module; 0. */
TELVANE_HOST_API int mexAtExit(void (*function)(void));

#ifdef __cplusplus
}
#endif

#endif
