; Highlights for tree-sitter-verilog, which ships none of its own.

(comment) @comment

[
  "module" "endmodule" "macromodule" "interface" "endinterface" "package"
  "endpackage" "program" "endprogram" "class" "endclass" "function"
  "endfunction" "task" "endtask" "begin" "end" "fork" "join" "join_any"
  "join_none" "generate" "endgenerate" "case" "casex" "casez" "endcase"
  "if" "else" "for" "foreach" "forever" "repeat" "while" "do" "default"
  "always" "always_comb" "always_ff" "always_latch" "initial" "final"
  "assign" "deassign" "force" "release" "posedge" "negedge" "edge" "or"
  "and" "not" "input" "output" "inout" "ref" "parameter" "localparam"
  "typedef" "struct" "union" "enum" "packed" "signed" "unsigned" "import"
  "export" "extends" "implements" "virtual" "static" "automatic" "const"
  "return" "break" "continue" "wait" "disable" "assert" "assume" "cover"
  "property" "endproperty" "sequence" "endsequence" "modport" "genvar"
  "new" "null" "this" "super" "unique" "priority" "iff" "inside" "with"
  "specify" "endspecify" "primitive" "endprimitive" "table" "endtable"
] @keyword

[
  "wire" "reg" "logic" "bit" "byte" "int" "integer" "longint" "shortint"
  "real" "realtime" "shortreal" "time" "string" "void" "event" "chandle"
  "tri" "triand" "trior" "trireg" "wand" "wor" "uwire" "var"
] @type.builtin

(net_type) @type.builtin
(integer_atom_type) @type.builtin
(integer_vector_type) @type.builtin
(non_integer_type) @type.builtin
(class_type) @type

[
  (include_compiler_directive)
  (default_nettype_compiler_directive)
  (timescale_compiler_directive)
  (line_compiler_directive)
  "directive_define"
  "directive_ifdef"
  "directive_ifndef"
  "directive_else"
  "directive_elsif"
  "directive_endif"
  "directive_undef"
] @keyword

(text_macro_identifier) @constant.macro

[
  (double_quoted_string)
  (string_literal)
] @string

[
  (unsigned_number)
  (decimal_number)
  (binary_number)
  (octal_number)
  (hex_number)
  (real_number)
  (fixed_point_number)
  (time_literal)
  (unbased_unsized_literal)
] @number

(system_tf_identifier) @function.builtin
(function_identifier) @function
(task_identifier) @function

(module_header (simple_identifier) @type)
(module_instantiation (simple_identifier) @type)
(package_identifier) @module
(interface_identifier) @type

(port_identifier) @variable.parameter
(parameter_identifier) @constant
