; Highlights for tree-sitter-vue, which ships none of its own: its markup,
; directives and interpolations (the script and style inside stay plain).

(comment) @comment

(tag_name) @tag
(erroneous_end_tag_name) @tag

(attribute_name) @attribute
(attribute_value) @string
(quoted_attribute_value) @string

(directive_name) @keyword
(directive_argument) @attribute
(directive_dynamic_argument) @attribute
(directive_modifier) @attribute

(interpolation ["{{" "}}"] @punctuation.special)

["<" ">" "</" "/>"] @punctuation.bracket
"=" @operator
