// Hand-written captures for rsu log's tests: threadtime lines of one thread, and the lines of a
// whole exchange as the library writes them.
#pragma once

#include <stdio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rsu::log::test {

// threadtime lines of one thread, one millisecond apart from `ms` on.
inline std::string Lines(int pid, int tid, int ms, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    char prefix[64];
    (void)snprintf(prefix, sizeof(prefix), "01-02 03:04:%02d.%03d %5d %5d ", ms / 1000 % 60, ms % 1000,
             pid, tid);
    text += prefix + line + "\n";
    ++ms;
  }
  return text;
}

// A whole exchange of rsu_get_api_version with the reply 0102, as the library writes it.
inline std::vector<std::string> ApiVersion() {
  return {"D [RSU]SIMLOCK_IPC: rsu_get_api_version: 0, 100, 64",
          "I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
          "D [RSU]SIMLOCK_IPC: try lock returns 0",
          "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
          "I [RSU]RIL_C_ADAPTOR: connect...",
          "I [RSU]RIL_C_ADAPTOR: connect return: 1, fd=7",
          "I [RSU]RIL_C_ADAPTOR: [sendRequest]: slotId: 0, reqType = 7, dataSize = 0",
          "I [RSU]RIL_C_ADAPTOR: [sendRequest]-1 arg count: 1 to 7",
          "I [RSU]RIL_C_ADAPTOR: [sendRequest]-2. command length: 24",
          "D [RSU]RIL_C_ADAPTOR: [sendRequest]-3 send command: SIMMELOCK_COMMON,0,6407",
          "I [RSU]RIL_C_ADAPTOR: [sendRequest] free command",
          "I [RSU]SIMLOCK_IPC: (recv-1). recv data length: 4, buffer length: 64",
          "I [RSU]SIMLOCK_IPC: (recv-2). received data: 0102",
          "I [RSU]SIMLOCK_IPC: hexStringToByteArray: hexString=4, destLength=64",
          "I [RSU]SIMLOCK_IPC: [recv_data] ret=0, recv_length=2.",
          "I [RSU]RIL_C_ADAPTOR: disconnect...",
          "E [RSU]RIL_C_ADAPTOR: [disconnect] 7",
          "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
          "I [RSU]SIMLOCK_IPC: executeRequest: ret: 2",
          "D [RSU]SIMLOCK_IPC: rsu_get_api_version: ret=2, [status_buffer]01020000"};
}

// A connect that failed, without debug lines.
inline std::vector<std::string> ConnectFailed() {
  return {"I [RSU]RIL_C_ADAPTOR: setUp 0 ...",
          "I [RSU]SIMLOCK_IPC: s_mutex_operation lock Successful",
          "I [RSU]RIL_C_ADAPTOR: connect...",
          "E [RSU]RIL_C_ADAPTOR: Fail to connect to socket rild-oem. return code: -1",
          "E [RSU]SIMLOCK_IPC: connectTarget failed!",
          "I [RSU]SIMLOCK_IPC: s_mutex_operation unlock Successful: 0",
          "I [RSU]SIMLOCK_IPC: executeRequest: ret: -1"};
}

inline std::vector<std::string> First(const std::vector<std::string>& lines, size_t count) {
  return std::vector<std::string>(lines.begin(),
                                  lines.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace rsu::log::test
