// The pairing code formula: one draw of the C runtime's rand() turned into the
// six-digit code shown on the pairing screen. Pure; seeding and rand() are the caller's.
#pragma once

#include <string>

// (r mod 900000) + 100000 in signed 32-bit arithmetic. r must be non-negative,
// as rand() gives; the result then lies in 100000..999999.
int PairingCodeFromRand(int r);

// The code as decimal text: six digits, no sign, no leading zero.
std::string PairingCodeText(int r);
