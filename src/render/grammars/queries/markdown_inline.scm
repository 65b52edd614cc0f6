; The markdown inline grammar's highlights, run over the text of each
; paragraph and heading: emphasis, strong emphasis, inline code, links and
; images, autolinks and escapes.
(emphasis) @markup.italic

(strong_emphasis) @markup.strong

(code_span) @markup.raw

[
  (link_text)
  (image_description)
  (link_label)
  (link_destination)
  (uri_autolink)
  (email_autolink)
] @markup.link

(link_title) @string

[
  (backslash_escape)
  (hard_line_break)
] @string.escape

[
  (entity_reference)
  (numeric_character_reference)
] @constant

(html_tag) @tag
