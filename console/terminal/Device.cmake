# The terminal device: raw mode, signals, output, input, geometry.
target_sources(console_terminal PRIVATE)
