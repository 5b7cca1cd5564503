// The vocabulary every wing shares: the core's error codes and their texts.
#include "format/errors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each of the core's own codes has a text of its own, not the C library's
// text for an unknown number, and none says what success says.
TEST(FormatErrors, EveryCoreCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (const int code : telvane::kCoreErrors) {
    SCOPED_TRACE(code);
    const std::string text = telvane::errorText(code);
    EXPECT_NE(text, std::strerror(code));
    EXPECT_TRUE(texts.insert(text).second) << "shared with another code: " << text;
  }
  EXPECT_EQ(texts.count(telvane::errorText(telvane::kOk)), 0u);
}

}  // namespace
