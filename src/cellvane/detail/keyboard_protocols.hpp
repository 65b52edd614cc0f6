// Key reports beyond the legacy sequences: the kitty keyboard protocol
// ("\x1b[" code ... "u"), xterm modifyOtherKeys ("\x1b[27;" m ";" c "~") and
// Windows console key records of win32 input mode ("\x1b[" Vk ";" Sc ";" Uc
// ";" Kd ";" Cs ";" Rc "_"). The CSI parser hands their parameters here.
#pragma once

#include <cstdint>

#include "cellvane/detail/ansi.hpp"
#include "cellvane/events.hpp"
#include "cellvane/key.hpp"

namespace veltra::cellvane {

struct EventDecoder;

// Windows console control-key state bits.
inline constexpr uint32_t kRightAltPressed = 0x1;
inline constexpr uint32_t kLeftAltPressed = 0x2;
inline constexpr uint32_t kRightCtrlPressed = 0x4;
inline constexpr uint32_t kLeftCtrlPressed = 0x8;
inline constexpr uint32_t kShiftPressed = 0x10;
inline constexpr uint32_t kNumLockOn = 0x20;
inline constexpr uint32_t kScrollLockOn = 0x40;
inline constexpr uint32_t kCapsLockOn = 0x80;
inline constexpr uint32_t kEnhancedKey = 0x100;

// The key a kitty key number stands for (code and modifiers, no text): the
// functional keys, then the control codes not among them. Null when the
// number is not in the map. The map is built once and only read.
const Key* kittyKey(int32_t number);

// A kitty keyboard report; params holds at least one parameter.
Event parseKittyKeyboard(const seqParams& params);

// A modifyOtherKeys report; params holds its three parameters.
Event parseXTermModifyOtherKeys(const seqParams& params);

// One Windows console key record, as the CSI parser read it.
struct win32KeyRecord {
  int32_t vk = 0;        // virtual-key code
  int32_t sc = 0;        // scan code, not used
  int32_t uc = 0;        // the character, one UTF-16 unit
  bool keyDown = false;  // 1 in the record
  uint32_t cs = 0;       // control-key state
  uint16_t rc = 1;       // repeat count, at least 1
};

// The key of a record, a release for key-up records, or a MultiEvent of rc
// copies. Reads and updates the decoder's lastCks.
Event parseWin32InputKeyEvent(EventDecoder& decoder, const win32KeyRecord& record);

// The key with its text and shifted code made to agree with Shift and Caps
// Lock of a control-key state.
Key ensureKeyCase(Key key, uint32_t cks);

}  // namespace veltra::cellvane
