#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The only bytes the program may send to its terminal: printable ASCII, the UTF-8 form of a
// printable character (no C1 controls), CR, LF, BS, BEL (the console bell), SI (G0 shifted
// in, at a repaint where the terminal's sgr0 has it), and these
// sequences, CSI being ESC [:
//   CSI ?25l, CSI ?25h              hide, show the cursor
//   CSI ?1036s, CSI ?1036h, CSI ?1036r   keep, set and give back "meta sends escape"
//   OSC 12;rgb:hh/hh/hh BEL, OSC 112 BEL   set the cursor colour, give the terminal's back
//   OSC 12;? BEL, CSI c             ask for the cursor colour, then the terminal's attributes
//   OSC 12;rgb:h/h/h BEL            (1 to 4 digits each) the answered cursor colour given back
//   CSI ?1h, CSI ?1l, ESC =, ESC >  keypad transmit on and off, as xterm's terminfo has it
//   CSI Ps;... m                    colours and attributes (digits and ';' only)
//   CSI 2J, CSI J                   erase the terminal, erase from the top left
//   CSI r, CSI ?6l, CSI 4l, ESC ( B  a repaint's slate: no scroll region, origin mode off,
//                                   insert mode off, ASCII in G0
//   CSI H, CSI r H, CSI r;c H       cursor position
//   CSI n A / B / C / D             relative cursor moves
//   CAN ESC ...                     the way out: cancel a sequence in flight, then one of these
// Anything else means a byte reached the terminal raw.

// The first offence in bytes, described with its offset and the bytes around it; nothing
// when every byte belongs to the grammar. A sequence cut at the end of bytes is an offence
// unless allowCutEnd (bytes still arriving).
std::optional<std::string> FindRawOutput(std::string_view bytes, bool allowCutEnd = false);
