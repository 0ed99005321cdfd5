// The log tags of the library. Each source file picks one as its LOG_TAG before any include.
#pragma once

#define RSU_TAG_ADAPTOR "[RSU]RIL_C_ADAPTOR"   // socket client: adaptor, facade, command sending
#define RSU_TAG_SIMLOCK "[RSU]SIMLOCK_IPC"     // SIM lock operations and the exchange
#define RSU_TAG_DISPATCH "[RSU]SIMLOCK11_IPC"  // ModemAPI_Send_request
