// tree-sitter-svelte's external scanner, compiled through this file: its
// destroy releases the scanner's arena but not the tag table's slots, which
// were taken with calloc outside it, so one table was lost with every parse.
// They are freed here before the arena goes.
#include <stdlib.h>

#define tree_sitter_svelte_external_scanner_destroy veltra_svelte_scanner_destroy_arena
#include "scanner.c"
#undef tree_sitter_svelte_external_scanner_destroy

void tree_sitter_svelte_external_scanner_destroy(void *payload) {
  Scanner *scanner = (Scanner *)payload;
  free(scanner->m->data);
  veltra_svelte_scanner_destroy_arena(payload);
}
