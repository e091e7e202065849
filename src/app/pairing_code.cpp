// The pairing code formula: one draw of the C runtime's rand() turned into the
// six-digit code shown on the pairing screen.
#include "app/pairing_code.h"

int PairingCodeFromRand(int r)
{
    // No overflow for any int: the remainder is below 900000 in magnitude.
    return (r % 900000) + 100000;
}

std::string PairingCodeText(int r)
{
    return std::to_string(PairingCodeFromRand(r));
}
