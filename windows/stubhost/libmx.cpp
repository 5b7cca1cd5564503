// libmx.dll of the test host: plain arrays and a block allocator that keeps
// count of what is given out.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "stub.h"

struct mxArray_tag {
  int cls;
  size_t rows;
  size_t cols;
  void* data;  // char arrays: uint16 units; structs: a StubStruct; others: elements
  mwSize dims[3];
  // 2 or 3. For a 2-D array dims[2] is still set, to 1.
  mwSize ndims;
};

namespace {

// A struct array: its field names, the values of every element (owned),
// element by element, and the names joined for stubFieldNames.
struct StubStruct {
  std::vector<std::string> names;
  std::vector<mxArray*> values;
  std::string joined;
  // The slot of field `name` of element `index`, or nullptr.
  mxArray** slot(size_t index, const char* name) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        const size_t at = index * names.size() + i;
        return at < values.size() ? &values[at] : nullptr;
      }
    }
    return nullptr;
  }
};

// Blocks given out by mxCalloc() and not yet freed; arrays are not counted. There is no lock: the
// harness waits for each call's thread, so the set is used by one thread at a time.
std::set<void*>& liveBlocks() {
  static std::set<void*> blocks;
  return blocks;
}

size_t elementSize(int cls) {
  switch (cls) {
    case kStubChar: return 2;
    case kStubDouble: return 8;
    default: return 1;
  }
}

}  // namespace

extern "C" {

mxArray* stubNewChar(const std::uint16_t* units, size_t rows, size_t cols) {
  return stubNewNumeric(kStubChar, rows, cols, units);
}

// Builds the array directly, because stubNewArray3() would multiply the sizes and allocate. The
// data pointer is null, so the units must not be read.
mxArray* stubNewHugeChar(size_t rows, size_t cols) {
  return new mxArray_tag{kStubChar, rows, cols, nullptr, {rows, cols, 1}, 2};
}

mxArray* stubNewNumeric(int cls, size_t rows, size_t cols, const void* data) {
  return stubNewArray3(cls, rows, cols, 1, data);
}

// Copies the elements, so the caller keeps its own buffer. With null data the elements are zero,
// and an array with no elements has a null data pointer. A 2 x 3 double array takes 2 * 3 * 1 * 8
// = 48 bytes.
mxArray* stubNewArray3(int cls, size_t rows, size_t cols, size_t pages, const void* data) {
  const size_t bytes = rows * cols * pages * elementSize(cls);
  void* copy = bytes == 0 ? nullptr : std::calloc(bytes, 1);
  if (bytes != 0 && data != nullptr) std::memcpy(copy, data, bytes);
  // The host's column count is the product of every size after the first.
  return new mxArray_tag{cls, rows, cols * pages, copy, {rows, cols, pages},
                         static_cast<mwSize>(pages == 1 ? 2 : 3)};
}

void stubDestroy(mxArray* array) {
  if (array->cls == kStubStruct) {
    auto* s = static_cast<StubStruct*>(array->data);
    for (mxArray* value : s->values) {
      if (value != nullptr) stubDestroy(value);
    }
    delete s;
  } else {
    std::free(array->data);
  }
  delete array;
}

const char* stubFieldNames(const mxArray* array) {
  if (array->cls != kStubStruct) return "";
  return static_cast<const StubStruct*>(array->data)->joined.c_str();
}

const mxArray* stubGetField(const mxArray* array, const char* name) { return mxGetField(array, 0, name); }

size_t stubLiveBlocks(void) { return liveBlocks().size(); }

// The set is emptied after the blocks are freed; otherwise they would still count as live and be
// freed again by the next call.
void stubFreeAll(void) {
  for (void* block : liveBlocks()) std::free(block);
  liveBlocks().clear();
}

bool mxIsChar(const mxArray* array) { return array->cls == kStubChar; }
bool mxIsUint8(const mxArray* array) { return array->cls == kStubUint8; }
bool mxIsLogical(const mxArray* array) { return array->cls == kStubLogical; }
bool mxIsDouble(const mxArray* array) { return array->cls == kStubDouble; }
mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->ndims; }
const mwSize* mxGetDimensions(const mxArray* array) { return array->dims; }
size_t mxGetNumberOfElements(const mxArray* array) { return array->rows * array->cols; }
void* mxGetData(const mxArray* array) { return array->data; }
bool mxIsEmpty(const mxArray* array) { return array->rows == 0 || array->cols == 0; }
size_t mxGetM(const mxArray* array) { return array->rows; }
size_t mxGetN(const mxArray* array) { return array->cols; }
double* mxGetPr(const mxArray* array) { return static_cast<double*>(array->data); }
bool mxIsStruct(const mxArray* array) { return array->cls == kStubStruct; }

// Returns 0 when the whole text fitted and 1 otherwise. For a non-char array or a zero length it
// leaves buf untouched. Each unit is encoded by itself: 0x4E2D becomes the three bytes E4 B8 AD.
int mxGetString(const mxArray* array, char* buf, size_t buflen) {
  if (array->cls != kStubChar || buflen == 0) return 1;
  const auto* units = static_cast<const std::uint16_t*>(array->data);
  const size_t count = array->rows * array->cols;
  size_t at = 0;
  int truncated = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned u = units[i];
    unsigned char bytes[3];
    size_t n = 0;
    if (u < 0x80) {
      bytes[n++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      bytes[n++] = static_cast<unsigned char>(0xC0 | u >> 6);
      bytes[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      bytes[n++] = static_cast<unsigned char>(0xE0 | u >> 12);
      bytes[n++] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
    // One byte is kept for the terminator, and a character goes in whole or not at all. With
    // buflen 7, two 3-byte characters fill 6 bytes and a third ends the loop, leaving valid,
    // terminated text.
    if (at + n > buflen - 1) {
      truncated = 1;
      break;
    }
    std::memcpy(buf + at, bytes, n);
    at += n;
  }
  buf[at] = '\0';
  return truncated;
}

// The block is zeroed. A failed allocation returns null and is not recorded.
void* mxCalloc(size_t count, size_t size) {
  void* block = std::calloc(count, size);
  if (block != nullptr) liveBlocks().insert(block);
  return block;
}

// Goes through mxCalloc(), so these blocks are counted as well.
void* mxMalloc(size_t size) { return mxCalloc(size, 1); }

mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity) {
  mxArray* array = stubNewNumeric(kStubDouble, rows, cols, nullptr);
  return array;
}

// The elements are in fact zeroed. Classes other than double and logical become uint8, and sizes
// after the third are ignored; dims must have at least two entries.
mxArray* mxCreateUninitNumericArray(mwSize ndims, const mwSize* dims, mxClassID cls, mxComplexity) {
  const int kind = cls == mxDOUBLE_CLASS ? kStubDouble : cls == mxLOGICAL_CLASS ? kStubLogical : kStubUint8;
  const size_t pages = ndims > 2 ? dims[2] : 1;
  mxArray* array = stubNewArray3(kind, dims[0], dims[1], pages, nullptr);
  return array;
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char** fieldnames) {
  auto* s = new StubStruct;
  for (int i = 0; i < nfields; ++i) {
    s->names.emplace_back(fieldnames[i]);
    s->joined += (i == 0 ? "" : ",") + s->names.back();
  }
  s->values.assign(rows * cols * s->names.size(), nullptr);
  return new mxArray_tag{kStubStruct, rows, cols, s, {rows, cols, 1}, 2};
}

void mxSetField(mxArray* array, mwSize index, const char* name, mxArray* value) {
  if (array->cls != kStubStruct) return;
  mxArray** slot = static_cast<StubStruct*>(array->data)->slot(index, name);
  if (slot == nullptr) return;
  if (*slot != nullptr) stubDestroy(*slot);
  *slot = value;
}

mxArray* mxGetField(const mxArray* array, mwSize index, const char* name) {
  if (array->cls != kStubStruct) return nullptr;
  mxArray** slot = static_cast<StubStruct*>(array->data)->slot(index, name);
  return slot == nullptr ? nullptr : *slot;
}

mxArray* mxCreateDoubleScalar(double value) {
  return stubNewNumeric(kStubDouble, 1, 1, &value);
}

mxArray* mxCreateString(const char* text) {
  std::vector<std::uint16_t> units;
  for (const char* c = text; *c != '\0'; ++c) units.push_back(static_cast<unsigned char>(*c));
  return stubNewChar(units.data(), 1, units.size());
}

void mxDestroyArray(mxArray* array) { stubDestroy(array); }

// Null is accepted and ignored. The block leaves the live set before it is freed, so the set does
// not hold a dead pointer.
void mxFree(void* block) {
  if (block == nullptr) return;
  liveBlocks().erase(block);
  std::free(block);
}

}  // extern "C"
