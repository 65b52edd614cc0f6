// tree-sitter-swift's external scanner, compiled through this file with two
// repairs. Its create allocates calloc(0, sizeof state), a block of no bytes,
// so every later read and write of the raw-string hash count fell outside
// the heap block. Its deserialize leaves the state as it was when given
// fewer than four bytes, which is how tree-sitter asks for a fresh state, and
// it widened the bytes as signed chars, so a count of 128 or more read back
// wrong.
#include <stdlib.h>

#define tree_sitter_swift_external_scanner_create veltra_swift_scanner_create_empty
#define tree_sitter_swift_external_scanner_deserialize veltra_swift_scanner_deserialize_signed
#include "scanner.c"
#undef tree_sitter_swift_external_scanner_create
#undef tree_sitter_swift_external_scanner_deserialize

void* tree_sitter_swift_external_scanner_create() { return calloc(1, sizeof(struct ScannerState)); }

void tree_sitter_swift_external_scanner_deserialize(void* payload, const char* buffer,
                                                    unsigned length) {
  struct ScannerState* state = (struct ScannerState*)payload;
  state->ongoing_raw_str_hash_count = 0;
  if (length < 4) return;
  const unsigned char* bytes = (const unsigned char*)buffer;
  state->ongoing_raw_str_hash_count = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) |
                                      ((uint32_t)bytes[2] << 8) | (uint32_t)bytes[3];
}
