// Reading a reply body: plain functions over bytes, no socket.
//
// Reply frame: int32 body length (native byte order), then that many bytes of text. The text ends
// at its first zero byte. Its forms: hexadecimal digits (decoded into the caller's buffer), "",
// "(null)", "ERROR:<code>", or any other text (its length is the result).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace rsu {

// Value 0 to 15 of one hex digit of either case; any other character logs and gives 0.
uint8_t toByte(char c);

// True when every character of the zero-terminated text is a hex digit; logs the first that is
// not. The empty text passes.
bool checkByte(const char* text);

// Decodes the zero-terminated hex text into out[0..buffer_len). On success sets *recv_length to
// the decoded byte count and returns 0. When that count is above buffer_len, returns -4 with
// *recv_length -1, and stores the count little-endian in out[0..4) when buffer_len is at least 4.
// An unpaired last digit is ignored.
int hexStringToByteArray(const char* text, uint8_t* out, uint32_t buffer_len, int32_t* recv_length);

// Interprets a text that is not hexadecimal. Splits it in place.
int parse_response(char* text);

// What decoding a reply found, handed back to the caller (the exchange records it in its cause;
// nothing here writes anyone's state).
struct Decoded {
  int ret;         // recv_data's result
  int kind;        // rsu_cause_kind: RSU_CAUSE_DATA, _BUFFER_TOO_SMALL, a text or error form
  int modem_code;  // the code after "ERROR:" when a number starts it; else -1
  int needed_len;  // RSU_CAUSE_BUFFER_TOO_SMALL: the bytes the reply needs; else -1
};

// Steps after the body has arrived whole: the body (zero-terminated, modifiable) becomes the
// result of recv_data. Sets *recv_length as recv_data does.
Decoded DecodeReply(char* body, uint8_t* out, uint32_t buffer_len, int32_t* recv_length);

}  // namespace rsu
