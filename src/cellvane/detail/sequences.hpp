// The escape sequences the renderer writes, with the renderer's rules for
// leaving out parameters (a count of 1 is not written, a one-based 0 is not
// written). Each appends to out.
#pragma once

#include <string>

namespace veltra::cellvane::seq {

// CUP (row, column; one-based): "\x1b[H" for (<=1, <=1).
void CUP(std::string& out, int row, int col);
void CUU(std::string& out, int n);
void CUD(std::string& out, int n);
void CUF(std::string& out, int n);
void CUB(std::string& out, int n);
void CHA(std::string& out, int n);
void HPA(std::string& out, int n);
void VPA(std::string& out, int n);
void CBT(std::string& out, int n);
void ECH(std::string& out, int n);
void ICH(std::string& out, int n);
void DCH(std::string& out, int n);
void IL(std::string& out, int n);
void DL(std::string& out, int n);
void SU(std::string& out, int n);
void SD(std::string& out, int n);
void REP(std::string& out, int n);
void DECSTBM(std::string& out, int top, int bottom);

inline constexpr const char* RI = "\x1bM";
inline constexpr const char* EL = "\x1b[K";
inline constexpr const char* EL1 = "\x1b[1K";
inline constexpr const char* ED = "\x1b[J";
inline constexpr const char* ED2 = "\x1b[2J";
inline constexpr const char* AutowrapOff = "\x1b[?7l";
inline constexpr const char* AutowrapOn = "\x1b[?7h";
inline constexpr const char* InsertOn = "\x1b[4h";
inline constexpr const char* InsertOff = "\x1b[4l";
inline constexpr const char* AltScreenOn = "\x1b[?1049h";
inline constexpr const char* AltScreenOff = "\x1b[?1049l";

// Lengths without building the text, for cost comparisons.
int CUPLen(int row, int col);
int countLen(int n);  // a CSI with one count: 3, plus the digits when n > 1

}  // namespace veltra::cellvane::seq
