# Key decoder, renderer, glyph and colour tables: pure code.
target_sources(console_terminal PRIVATE)
