// SHA-1 (FIPS 180-4), used only to compute the WebSocket accept value of the
// upgrade reply; not for anything that needs collision resistance.
#pragma once

#include <cstddef>

void Sha1(const void* data, size_t n, unsigned char digest[20]);
