// tree-sitter-kotlin's external scanner, compiled through this file with two
// repairs. It keeps the open string delimiters on a stack that its state
// must fit in, and it aborted the whole program when a text nested strings
// (through their interpolations) deeper than that: here a string that would
// not fit is not started, and the grammar recovers from it as from any error.
// Its serialize copied from the empty stack's null pointer, which memcpy does
// not allow even for no bytes.
#define tree_sitter_kotlin_external_scanner_scan veltra_kotlin_scanner_scan_unbounded
#define tree_sitter_kotlin_external_scanner_serialize veltra_kotlin_scanner_serialize_unchecked
#include "scanner.c"
#undef tree_sitter_kotlin_external_scanner_scan
#undef tree_sitter_kotlin_external_scanner_serialize

bool tree_sitter_kotlin_external_scanner_scan(void* payload, TSLexer* lexer,
                                              const bool* valid_symbols) {
  const Stack* stack = (const Stack*)payload;
  if (valid_symbols[STRING_START] && stack->size >= TREE_SITTER_SERIALIZATION_BUFFER_SIZE) {
    bool valid[STRING_CONTENT + 1];
    memcpy(valid, valid_symbols, sizeof valid);
    valid[STRING_START] = false;
    return veltra_kotlin_scanner_scan_unbounded(payload, lexer, valid);
  }
  return veltra_kotlin_scanner_scan_unbounded(payload, lexer, valid_symbols);
}

unsigned tree_sitter_kotlin_external_scanner_serialize(void* payload, char* buffer) {
  const Stack* stack = (const Stack*)payload;
  if (stack->size == 0) return 0;
  return veltra_kotlin_scanner_serialize_unchecked(payload, buffer);
}
