// The renderer's escape sequences, written straight into the frame's output
// without formatting machinery: they are built for nearly every cell change,
// so they must not allocate beyond the output buffer.
#include "cellvane/detail/sequences.hpp"

#include <charconv>

namespace veltra::cellvane::seq {
namespace {

void appendNumber(std::string& out, int n) {
  char digits[16];
  // The longest int, -2147483648, takes 11 characters, so the 16-byte buffer always suffices and
  // the error code can be ignored.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

// Counts the characters appendNumber writes, minus sign included: -10 starts at 2, then v = 1 adds
// one, giving 3.
int digitCount(int n) {
  int count = n < 0 ? 2 : 1;
  // Dividing before negating keeps the lowest int from overflowing.
  for (int v = n < 0 ? -(n / 10) : n / 10; v != 0; v /= 10) ++count;
  return count;
}

// "\x1b[" n final, n written only when it exceeds `omitUpTo`.
void sequencesCsi(std::string& out, int n, int omitUpTo, char final) {
  out += "\x1b[";
  // With omitUpTo 1, a count of 1 is left to the terminal's default; with 0, as in CHA, it is
  // written out as "\x1b[1G".
  if (n > omitUpTo) appendNumber(out, n);
  out += final;
}

}  // namespace

void CUP(std::string& out, int row, int col) {
  if (row <= 1 && col <= 1) {
    out += "\x1b[H";
    return;
  }
  out += "\x1b[";
  // A row or column of zero or less leaves its field blank, so CUP(0, 5) gives "\x1b[;5H".
  if (row > 0) appendNumber(out, row);
  out += ';';
  if (col > 0) appendNumber(out, col);
  out += 'H';
}

void CUU(std::string& out, int n) { sequencesCsi(out, n, 1, 'A'); }
void CUD(std::string& out, int n) { sequencesCsi(out, n, 1, 'B'); }
void CUF(std::string& out, int n) { sequencesCsi(out, n, 1, 'C'); }
void CUB(std::string& out, int n) { sequencesCsi(out, n, 1, 'D'); }
void CHA(std::string& out, int n) { sequencesCsi(out, n, 0, 'G'); }
void HPA(std::string& out, int n) { sequencesCsi(out, n, 0, '`'); }
void VPA(std::string& out, int n) { sequencesCsi(out, n, 0, 'd'); }
void CBT(std::string& out, int n) { sequencesCsi(out, n, 1, 'Z'); }
void ECH(std::string& out, int n) { sequencesCsi(out, n, 1, 'X'); }
void ICH(std::string& out, int n) { sequencesCsi(out, n, 1, '@'); }
void DCH(std::string& out, int n) { sequencesCsi(out, n, 1, 'P'); }
void IL(std::string& out, int n) { sequencesCsi(out, n, 1, 'L'); }
void DL(std::string& out, int n) { sequencesCsi(out, n, 1, 'M'); }
void SU(std::string& out, int n) { sequencesCsi(out, n, 1, 'S'); }
void SD(std::string& out, int n) { sequencesCsi(out, n, 1, 'T'); }
void REP(std::string& out, int n) { sequencesCsi(out, n, 1, 'b'); }

void DECSTBM(std::string& out, int top, int bottom) {
  out += "\x1b[";
  if (top > 0) appendNumber(out, top);
  out += ';';
  if (bottom > 0) appendNumber(out, bottom);
  out += 'r';
}

// Must mirror the branches of CUP: the 4 covers ESC, "[", ";" and "H", so row 5, column 12 gives
// 7.
int CUPLen(int row, int col) {
  if (row <= 1 && col <= 1) return 3;
  return 4 + (row > 0 ? digitCount(row) : 0) + (col > 0 ? digitCount(col) : 0);
}

// Matches the functions that pass omitUpTo 1; CHA, HPA and VPA take one byte more when n is 1.
int countLen(int n) { return 3 + (n > 1 ? digitCount(n) : 0); }

}  // namespace veltra::cellvane::seq
