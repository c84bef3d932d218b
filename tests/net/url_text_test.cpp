// Dot segments in an address path as it is sent: what a client or server resolving
// the path would climb out of.

#include "net/url_text.hpp"

#include <gtest/gtest.h>

namespace vella::net {
namespace {

TEST(HasDotSegment, Table) {
  struct Case {
    const char* path;
    bool dot;
  } cases[] = {
      {"/download/a/b.jar", false},
      {"/download/a..b/c.d.jar", false},
      {"/download/.hidden", false},
      {"/download/../api/x", true},
      {"/download/a/.", true},
      {"/download/%2e%2E/x", true},
      {"/download/..;/x", true},
      {"/download/a%5c..%5cb", true},
      {"/download/a\\..\\b", true},
      // Only "?" starts the query: dots after it are no path.
      {"/download/a.jar?next=/../x", false},
      {"/download/a%3F/../x", true},
      // "#" is no cut either: sent escaped, what follows it is path.
      {"/download/#/../../api/x", true},
      {"/download/x#/../../../api/y", true},
      {"/download/%23/../x", true},
      {"/download/a.jar#..", false},
      {"/download/a.jar#/..?q", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_dot_segment(c.path), c.dot) << c.path;
}

}  // namespace
}  // namespace vella::net
