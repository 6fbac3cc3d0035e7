// inflate: a zlib stream (RFC 1950) of deflate blocks (RFC 1951) decoded into a bounded buffer,
// for programs sent over the network compressed. No allocation: its tables are module statics.
#pragma once

#include "platform/gctypes.h"

// Results of zlib_inflate.
constexpr s32 INFLATE_OK = 0;
constexpr s32 INFLATE_TOO_LONG = -1;  // the stream writes past the output's room
constexpr s32 INFLATE_BROKEN = -2;    // not a zlib stream of valid deflate blocks
constexpr s32 INFLATE_TRUNCATED = -3; // the input ends inside the stream
constexpr s32 INFLATE_CHECKSUM = -4;  // the Adler-32 of the output is not the stream's
constexpr s32 INFLATE_TRAILING = -5;  // bytes follow the stream's end

// Decodes the zlib stream that fills the in_len bytes at in into out, which holds room bytes;
// sets *out_len to the bytes written (also on failure, what was written until then). Nothing
// is written past out + room. INFLATE_OK only for a whole stream, its checksum right, that ends
// exactly at in + in_len; otherwise one of the errors above.
s32 zlib_inflate(const u8* in, u32 in_len, u8* out, u32 room, u32* out_len);
