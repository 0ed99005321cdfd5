#include "ril_client_adaptor/command.h"

#include <string.h>

#include "protocol/hex.h"

namespace rsu {

void BuildCommand(int slotId, int reqCode, int reqType, const uint8_t* payload,
                  int64_t payloadBytes, char* out) {
  using protocol::AppendHexByte;
  using protocol::kCommandKeyword;
  memcpy(out, kCommandKeyword, sizeof(kCommandKeyword) - 1);
  char* p = out + sizeof(kCommandKeyword) - 1;
  *p++ = ',';
  *p++ = static_cast<char>('0' + slotId);
  *p++ = ',';
  p = AppendHexByte(static_cast<uint8_t>(reqCode), p);
  p = AppendHexByte(static_cast<uint8_t>(reqType), p);
  for (int64_t i = 0; i < payloadBytes; ++i) p = AppendHexByte(payload[i], p);
  *p = '\0';
}

}  // namespace rsu
