; Highlights for tree-sitter-groovy, which ships none of its own. The grammar
; grows out of the Java one, and so do these patterns.

[
  (line_comment)
  (block_comment)
  (shebang)
] @comment

[
  "abstract" "as" "assert" "break" "case" "catch" "class" "continue" "def"
  "default" "do" "else" "enum" "extends" "final" "finally" "for" "if"
  "implements" "import" "in" "instanceof" "interface" "native" "new"
  "package" "private" "protected" "public" "static" "strictfp" "switch"
  "synchronized" "throw" "throws" "transient" "try" "volatile" "while"
] @keyword

"return" @keyword.return

[
  (string_literal)
  (character_literal)
] @string

(escape_sequence) @string.escape

[
  (decimal_integer_literal)
  (hex_integer_literal)
  (octal_integer_literal)
  (binary_integer_literal)
  (decimal_floating_point_literal)
  (hex_floating_point_literal)
] @number

[
  (true)
  (false)
] @boolean

(null_literal) @constant.builtin

[
  (this)
  (super)
] @variable.builtin

[
  (integral_type)
  (floating_point_type)
  (boolean_type)
  (void_type)
] @type.builtin

(type_identifier) @type

(annotation name: (identifier) @attribute)
(marker_annotation name: (identifier) @attribute)

(method_declaration name: (identifier) @function.method)
(function_definition name: (identifier) @function)
(method_invocation name: (identifier) @function.method)
(juxt_function_call name: (identifier) @function)

((identifier) @constant
  (#match? @constant "^[A-Z][A-Z_0-9]+$"))
