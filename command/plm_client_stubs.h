// Client stubs of the receiver manager's interface, one per procedure, called through the
// process-wide binding handle plm::PlmBindingHandle. A call that cannot be carried out raises
// win::RpcException with the RPC status; an output pointer must not be null (RPC_X_NULL_REF_POINTER).
#pragma once

#include "command/plm_interface.h"

namespace plm::stubs {

using win::LONG;

LONG PutNameGetValue00(const char* name, LONG value, LONG* server_status);
LONG PutLong01(LONG value);
LONG GetPairAndLong02(LongPair* pair, LONG value, LONG* out);
LONG PutLongs03(LONG first, LONG second);
LONG PutLongsGetLong04(LONG first, LONG second, LONG* out);
LONG GetLongArray05(LONG first, LONG second, LONG* values, LONG count, LONG* out);
LONG PutLongsGetValue06(LONG first, LONG second, LONG third, LONG* server_status);
LONG PutLong07(LONG value);
LONG GetLong08(LONG value, LONG* out);
LONG GetLong09(LONG value, LONG* out);
LONG PutString10(LONG value, const char* text);
LONG GetString11(LONG value, char* buffer, LONG size);
LONG PutLongs12(LONG first, LONG second);
LONG GetLong13(LONG value, LONG* out);
LONG PutChar14(LONG value, char c);
LONG GetChar15(LONG value, char* out);
LONG PutLongs16(LONG first, LONG second, LONG third);
LONG GetTwoLongs17(LONG value, LONG* first, LONG* second);
LONG PutLongs18(LONG first, LONG second);
LONG PutLongsString19(LONG first, LONG second, const char* text);
LONG GetLong20(LONG value, LONG* out);
LONG GetEntry21(LONG first, LONG second, EntryRecord* entry);
LONG GetLongArray22(LONG first, LONG second, LONG* values, LONG count, LONG* out);
LONG PutLongs23(LONG first, LONG second);
LONG RequestClose(LONG force);
LONG StartScan();
LONG StopScan();
LONG QueryReady();
LONG SetMinDiskSpace(LONG megabytes);

}  // namespace plm::stubs
