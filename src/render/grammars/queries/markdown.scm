; The markdown block grammar's highlights, after the package's own, with the
; markers of headings, lists and quotes in names the theme colours (the
; package captures them as punctuation.special, which it does not). The
; inline grammar colours the text of paragraphs and headings
; (markdown_inline.scm).
(atx_heading (inline) @text.title)
(setext_heading (paragraph) @text.title)

[
  (atx_h1_marker)
  (atx_h2_marker)
  (atx_h3_marker)
  (atx_h4_marker)
  (atx_h5_marker)
  (atx_h6_marker)
  (setext_h1_underline)
  (setext_h2_underline)
] @markup.heading

[
  (link_title)
  (indented_code_block)
  (fenced_code_block)
] @text.literal

(fenced_code_block_delimiter) @punctuation.delimiter

(link_destination) @markup.link

(link_label) @markup.link

[
  (list_marker_plus)
  (list_marker_minus)
  (list_marker_star)
  (list_marker_dot)
  (list_marker_parenthesis)
  (task_list_marker_checked)
  (task_list_marker_unchecked)
] @markup.list

(thematic_break) @punctuation.special

; The quote's marker, and what continues a block on its later lines: the
; quote markers there (inside a list item it is only the indentation, which
; shows no colour).
[
  (block_quote_marker)
  (block_continuation)
] @markup.quote

(backslash_escape) @string.escape
