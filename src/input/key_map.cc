#include "input/key_map.h"

#include <array>

namespace quelt {

namespace {

constexpr uint32_t F(int n) { return 0xffbe + static_cast<uint32_t>(n - 1); }  // F1 to F35

struct Entry {
  uint16_t position;
  uint32_t keysym;
  KeyClass kind;
};
constexpr Entry P(uint16_t position, uint32_t keysym) { return {position, keysym, KeyClass::Plain}; }
constexpr Entry M(uint16_t position, uint32_t keysym, KeyClass kind) { return {position, keysym, kind}; }
constexpr Entry kNone{0, 0, KeyClass::Plain};

// Index: the viewer's key code.
// clang-format off
constexpr std::array<Entry, 127> kTable = {{
    // 0x00
    P(30, 'a'), P(31, 's'), P(32, 'd'), P(33, 'f'), P(35, 'h'), P(34, 'g'), P(44, 'z'), P(45, 'x'),
    // 0x08 (0x0A: the extra key of ISO keyboards)
    P(46, 'c'), P(47, 'v'), P(86, '<'), P(48, 'b'), P(16, 'q'), P(17, 'w'), P(18, 'e'), P(19, 'r'),
    // 0x10
    P(21, 'y'), P(20, 't'), P(2, '1'), P(3, '2'), P(4, '3'), P(5, '4'), P(7, '6'), P(6, '5'),
    // 0x18
    P(13, '='), P(10, '9'), P(8, '7'), P(12, '-'), P(9, '8'), P(11, '0'), P(27, ']'), P(24, 'o'),
    // 0x20
    P(22, 'u'), P(26, '['), P(23, 'i'), P(25, 'p'), P(28, 0xff0d), P(38, 'l'), P(36, 'j'), P(40, '\''),
    // 0x28
    P(37, 'k'), P(39, ';'), P(43, '\\'), P(51, ','), P(53, '/'), P(49, 'n'), P(50, 'm'), P(52, '.'),
    // 0x30: Tab, Space, `, BackSpace, -, Escape, right and left Command as the Super keys
    P(15, 0xff09), P(57, ' '), P(41, '`'), P(14, 0xff08), kNone, P(1, 0xff1b), M(126, 0xffec, KeyClass::Super),
    M(125, 0xffeb, KeyClass::Super),
    // 0x38: Shift, Caps Lock, Option as Alt, Control, right Shift, right Option, right Control, Function
    M(42, 0xffe1, KeyClass::Shift), P(58, 0xffe5), M(56, 0xffe9, KeyClass::Alt), M(29, 0xffe3, KeyClass::Control),
    M(54, 0xffe2, KeyClass::Shift), M(100, 0xffea, KeyClass::Alt), M(97, 0xffe4, KeyClass::Control), kNone,
    // 0x40: F17, keypad ., -, keypad *, -, keypad +, -, keypad Clear as Num Lock
    P(187, F(17)), P(83, 0xffae), kNone, P(55, 0xffaa), kNone, P(78, 0xffab), kNone, P(69, 0xff7f),
    // 0x48: volume up, down, mute, keypad /, keypad Enter, -, keypad -, F18
    P(115, 0x1008ff13), P(114, 0x1008ff11), P(113, 0x1008ff12), P(98, 0xffaf), P(96, 0xff8d), kNone, P(74, 0xffad),
    P(188, F(18)),
    // 0x50: F19, keypad =, keypad 0 to 5
    P(189, F(19)), P(117, 0xffbd), P(82, 0xffb0), P(79, 0xffb1), P(80, 0xffb2), P(81, 0xffb3), P(75, 0xffb4),
    P(76, 0xffb5),
    // 0x58: keypad 6, 7, F20, keypad 8, 9
    P(77, 0xffb6), P(71, 0xffb7), P(190, F(20)), P(72, 0xffb8), P(73, 0xffb9), kNone, kNone, kNone,
    // 0x60
    P(63, F(5)), P(64, F(6)), P(65, F(7)), P(61, F(3)), P(66, F(8)), P(67, F(9)), kNone, P(87, F(11)),
    // 0x68
    kNone, P(183, F(13)), P(186, F(16)), P(184, F(14)), kNone, P(68, F(10)), kNone, P(88, F(12)),
    // 0x70: -, F15, Help as Insert, Home, Page Up, Delete, F4, End
    kNone, P(185, F(15)), P(110, 0xff63), P(102, 0xff50), P(104, 0xff55), P(111, 0xffff), P(62, F(4)),
    P(107, 0xff57),
    // 0x78: F2, Page Down, F1, Left, Right, Down, Up
    P(60, F(2)), P(109, 0xff56), P(59, F(1)), P(105, 0xff51), P(106, 0xff53), P(108, 0xff54), P(103, 0xff52),
}};
// clang-format on

}  // namespace

std::optional<KeyInfo> key_map_lookup(uint16_t code) {
  if (code >= kTable.size()) return std::nullopt;
  const Entry& e = kTable[code];
  if (e.keysym == 0) return std::nullopt;
  return KeyInfo{e.position, e.keysym, e.kind};
}

uint32_t keysym_for_char(char32_t c) {
  if (c == '\t') return 0xff09;
  if (c == '\b') return 0xff08;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<uint32_t>(c);
  return 0x01000000u | static_cast<uint32_t>(c);
}

}  // namespace quelt
