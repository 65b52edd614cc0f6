#include <gtest/gtest.h>

#include "platform/jsonschema/schema.hpp"

namespace veltra::jsonschema {
namespace {

TEST(ValidationErrorTest, MessageShowsTheRootAsSlash) {
  ValidationError root;
  root.Detail = "expected integer, got string";
  EXPECT_EQ(root.Message(), "/: expected integer, got string");
  ValidationError item;
  item.InstancePointer = "/items/0";
  item.Detail = "expected integer, got string";
  EXPECT_EQ(item.Message(), "/items/0: expected integer, got string");
}

}  // namespace
}  // namespace veltra::jsonschema
