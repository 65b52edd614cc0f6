// A file's identity as read without following links: what a cleanup plan
// snapshots and compares again right before anything is removed.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace veltra::storage::detail {

struct fileIdentity {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNanos = 0;
};

}  // namespace veltra::storage::detail
