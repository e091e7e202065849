// Base64 for the receiver: decoding a frame's image text, and encoding the
// WebSocket accept value of the upgrade reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Decodes with the standard alphabet (RFC 4648, not URL-safe). There is no
// error result: the first byte outside the alphabet ('=', CR, LF, '-', '_',
// a backslash, 0, any byte >= 0x80, ...) ends the decoding, and whatever was
// complete before it is returned. Leftover bits of a final group are dropped.
std::vector<unsigned char> Base64Decode(std::string_view text);

// Standard padded encoding.
std::string Base64Encode(const unsigned char* data, size_t n);
