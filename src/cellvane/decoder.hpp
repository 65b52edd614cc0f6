// The input decoder: looks at the front of the bytes that came from the
// terminal and tells how many of them form the next input item and which
// event they mean. It reads the 7-bit and 8-bit forms of CSI, SS3, OSC, DCS,
// APC, SOS and PM, C0 controls, UTF-8 text one grapheme cluster at a time,
// escape-prefixed (alt) keys, the legacy key sequences of xterm, VT220 and
// rxvt, the kitty keyboard protocol, xterm modifyOtherKeys, Windows console
// key records, mouse and focus reports, paste markers and the terminal's
// replies. What it cannot interpret comes back as an unknown event carrying
// the raw bytes: UnknownEvent when the sequence may still be incomplete, the
// unknown event of its kind when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cellvane/events.hpp"
#include "cellvane/key.hpp"

namespace veltra::cellvane {

// What Decode found: the number of bytes used and their event, which is
// empty when they mean no event.
struct DecodeResult {
  size_t used = 0;
  Event event;
};

// The decoder and its settings. It keeps no state between calls except the
// control-key state of the last Windows console key record that carried a
// virtual-key code.
struct EventDecoder {
  // How some ambiguous legacy bytes and sequences are read.
  LegacyKeyEncoding Legacy{};
  // Whether the sequence table takes keys from terminfo; the decoder itself
  // does not read it.
  bool UseTerminfo = false;
  // Control-key state of the last Windows console key record with a
  // virtual-key code (NumLock and ScrollLock left out).
  uint32_t lastCks = 0;

  // The next input item at the front of buf. An empty buffer gives 0 and no
  // event; any other buffer gives at least 1 byte used, and never more than
  // buf holds. Allocates only for the text an event keeps.
  DecodeResult Decode(std::string_view buf);
};

}  // namespace veltra::cellvane
