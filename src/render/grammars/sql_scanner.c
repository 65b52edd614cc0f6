// @derekstride/tree-sitter-sql's external scanner, compiled through this file
// with two leaks repaired. Its deserialize set the remembered dollar-quote
// tag to nothing without freeing it, which lost one tag each time the parser
// went back over a dollar-quoted string; and its scan returned without
// freeing the tag it had just read when that tag was the open one. The scan
// below is the package's own with that tag freed; the rest is the package's.
#include <stdlib.h>

#define tree_sitter_sql_external_scanner_scan veltra_sql_scanner_scan_leaking
#define tree_sitter_sql_external_scanner_deserialize veltra_sql_scanner_deserialize_leaking
#include "scanner.c"
#undef tree_sitter_sql_external_scanner_scan
#undef tree_sitter_sql_external_scanner_deserialize

void tree_sitter_sql_external_scanner_deserialize(void* payload, const char* buffer,
                                                  unsigned length) {
  LexerState* state = (LexerState*)payload;
  free(state->start_tag);
  veltra_sql_scanner_deserialize_leaking(payload, buffer, length);
}

bool tree_sitter_sql_external_scanner_scan(void* payload, TSLexer* lexer,
                                           const bool* valid_symbols) {
  LexerState* state = (LexerState*)payload;
  if (valid_symbols[DOLLAR_QUOTED_STRING_START_TAG] && state->start_tag == NULL) {
    while (iswspace(lexer->lookahead)) lexer->advance(lexer, true);
    char* start_tag = scan_dollar_string_tag(lexer);
    if (start_tag == NULL) return false;
    state->start_tag = start_tag;
    lexer->result_symbol = DOLLAR_QUOTED_STRING_START_TAG;
    return true;
  }

  if (valid_symbols[DOLLAR_QUOTED_STRING_END_TAG] && state->start_tag != NULL) {
    while (iswspace(lexer->lookahead)) lexer->advance(lexer, true);
    char* end_tag = scan_dollar_string_tag(lexer);
    const bool closes = end_tag != NULL && strcmp(end_tag, state->start_tag) == 0;
    free(end_tag);
    if (!closes) return false;
    free(state->start_tag);
    state->start_tag = NULL;
    lexer->result_symbol = DOLLAR_QUOTED_STRING_END_TAG;
    return true;
  }

  if (valid_symbols[DOLLAR_QUOTED_STRING]) {
    lexer->mark_end(lexer);
    while (iswspace(lexer->lookahead)) lexer->advance(lexer, true);
    char* start_tag = scan_dollar_string_tag(lexer);
    if (start_tag == NULL) return false;
    if (state->start_tag != NULL && strcmp(state->start_tag, start_tag) == 0) {
      free(start_tag);
      return false;
    }
    while (!lexer->eof(lexer)) {
      char* end_tag = scan_dollar_string_tag(lexer);
      if (end_tag == NULL) {
        lexer->advance(lexer, false);
        continue;
      }
      const bool closes = strcmp(end_tag, start_tag) == 0;
      free(end_tag);
      if (closes) {
        free(start_tag);
        lexer->mark_end(lexer);
        lexer->result_symbol = DOLLAR_QUOTED_STRING;
        return true;
      }
    }
    free(start_tag);
    return false;
  }

  return false;
}
