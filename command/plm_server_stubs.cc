/*
 * Decodes requests for the receiver manager and encodes its answers. The dispatch table picks a
 * stub by procedure number; the stub reads the inputs in the order the client wrote them, calls
 * one CPLMServerManager method, then writes the outputs followed by the result. Outputs are sent
 * whatever the result says, so each starts out zeroed. The stubs keep no state between calls;
 * whatever lasts belongs to the manager.
 */
#include "command/plm_server_stubs.h"

#include <string>
#include <vector>

#include "platform/rpc/ndr.h"

namespace plm {
namespace {

using platform::rpc::NdrReader;
using platform::rpc::NdrWriter;

// The cast is right only if the registered pointer was a CPLMServerManager* when it became void*.
// A pointer to a derived class whose manager base sits at another address would be misread.
CPLMServerManager& Manager(void* manager) { return *static_cast<CPLMServerManager*>(manager); }

// A size from the request that the server must allocate for.
std::size_t SizeFromRequest(LONG size) {
  // The sign is tested before the conversion, since -1 would become an enormous size_t. The limit
  // itself is allowed: 1048576 passes and 1048577 raises.
  if (size < 0 || size > kMaxSizedElements) throw win::RpcException(win::RPC_X_BAD_STUB_DATA);
  return static_cast<std::size_t>(size);
}

void PutNameGetValue00(void* m, NdrReader& in, NdrWriter& out) {
  // The local string owns the characters, so the pointer given to the manager is valid only during
  // the call; a manager that needs the name later must copy it.
  std::string name = in.ReadConformantVaryingString();
  LONG value = in.ReadLong();
  LONG status = 0;
  LONG result = Manager(m).PutNameGetValue00(name.c_str(), value, &status);
  out.WriteLong(status);
  out.WriteLong(result);
}

// Procedures whose request is `Inputs` longs and whose reply is the result alone.
template <int Inputs>
void Longs(void* m, NdrReader& in, NdrWriter& out, unsigned opnum) {
  // Three is the largest Inputs in the table (procedure 16); a stub with more inputs needs a
  // larger array. Slots that aren't read stay 0.
  LONG v[3] = {};
  for (int i = 0; i < Inputs; ++i) v[i] = in.ReadLong();
  CPLMServerManager& manager = Manager(m);
  LONG result = 0;
  // The arguments used in each case must agree with the Inputs given in the dispatch table. Too
  // small a number there would pass zeros to the manager instead of the client's values.
  switch (opnum) {
    case 1: result = manager.PutLong01(v[0]); break;
    case 3: result = manager.PutLongs03(v[0], v[1]); break;
    case 7: result = manager.PutLong07(v[0]); break;
    case 12: result = manager.PutLongs12(v[0], v[1]); break;
    case 16: result = manager.PutLongs16(v[0], v[1], v[2]); break;
    case 18: result = manager.PutLongs18(v[0], v[1]); break;
    case 23: result = manager.PutLongs23(v[0], v[1]); break;
    case kRequestClose: result = manager.RequestClose(v[0]); break;
    case kStartScan: result = manager.StartScan(); break;
    case kStopScan: result = manager.StopScan(); break;
    case kQueryReady: result = manager.QueryReady(); break;
    case kSetMinDiskSpace: result = manager.SetMinDiskSpace(v[0]); break;
    // Reached only if the table instantiates LongsStub with a number that has no case above.
    default: throw win::RpcException(win::RPC_S_PROCNUM_OUT_OF_RANGE);
  }
  out.WriteLong(result);
}

// Dispatch functions aren't told their procedure number, so it is fixed here as a template
// argument and passed on to the shared body.
template <int Inputs, unsigned Opnum>
void LongsStub(void* m, NdrReader& in, NdrWriter& out) {
  Longs<Inputs>(m, in, out, Opnum);
}

void GetPairAndLong02(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  LongPair pair{};
  LONG extra = 0;
  LONG result = Manager(m).GetPairAndLong02(&pair, value, &extra);
  out.WriteLong(pair.first);
  out.WriteLong(pair.second);
  out.WriteLong(extra);
  out.WriteLong(result);
}

void PutLongsGetLong04(void* m, NdrReader& in, NdrWriter& out) {
  LONG first = in.ReadLong();
  LONG second = in.ReadLong();
  LONG extra = 0;
  LONG result = Manager(m).PutLongsGetLong04(first, second, &extra);
  out.WriteLong(extra);
  out.WriteLong(result);
}

// Serves procedures 5 and 22; any number but 5 goes to GetLongArray22.
template <unsigned Opnum>
void GetLongArray(void* m, NdrReader& in, NdrWriter& out) {
  LONG first = in.ReadLong();
  LONG second = in.ReadLong();
  LONG count = in.ReadLong();
  // The size is checked before anything is allocated, and the elements start at 0. With a count of
  // 0 the manager may receive a null pointer and must not write through it.
  std::vector<LONG> values(SizeFromRequest(count));
  LONG extra = 0;
  LONG result = Opnum == 5
                    ? Manager(m).GetLongArray05(first, second, values.data(), count, &extra)
                    : Manager(m).GetLongArray22(first, second, values.data(), count, &extra);
  // All count elements are sent, even if the manager filled fewer, because the client refuses an
  // array of any other length.
  out.WriteConformantLongArray(values);
  out.WriteLong(extra);
  out.WriteLong(result);
}

void PutLongsGetValue06(void* m, NdrReader& in, NdrWriter& out) {
  LONG first = in.ReadLong();
  LONG second = in.ReadLong();
  LONG third = in.ReadLong();
  LONG status = 0;
  LONG result = Manager(m).PutLongsGetValue06(first, second, third, &status);
  out.WriteLong(status);
  out.WriteLong(result);
}

// Numbers other than 8, 9 and 13 fall through to GetLong20, so a further procedure of this shape
// needs its own branch.
template <unsigned Opnum>
void GetLong(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  LONG extra = 0;
  CPLMServerManager& manager = Manager(m);
  LONG result = Opnum == 8    ? manager.GetLong08(value, &extra)
                : Opnum == 9  ? manager.GetLong09(value, &extra)
                : Opnum == 13 ? manager.GetLong13(value, &extra)
                              : manager.GetLong20(value, &extra);
  out.WriteLong(extra);
  out.WriteLong(result);
}

void PutString10(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  std::string text = in.ReadConformantVaryingString();
  out.WriteLong(Manager(m).PutString10(value, text.c_str()));
}

void GetString11(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  LONG size = in.ReadLong();
  // One byte more than asked for keeps the text terminated even if the manager fills all of size:
  // a size of 10 gets 11 bytes, and a size of 0 still gets one.
  std::vector<char> buffer(SizeFromRequest(size) + 1, '\0');
  LONG result = Manager(m).GetString11(value, buffer.data(), size);
  // A negative size has already raised above, so the cast keeps the value.
  out.WriteSizedString(buffer.data(), static_cast<std::uint32_t>(size));
  out.WriteLong(result);
}

void PutChar14(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  char c = in.ReadChar();
  out.WriteLong(Manager(m).PutChar14(value, c));
}

void GetChar15(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  char c = '\0';
  LONG result = Manager(m).GetChar15(value, &c);
  out.WriteChar(c);
  out.WriteLong(result);
}

void GetTwoLongs17(void* m, NdrReader& in, NdrWriter& out) {
  LONG value = in.ReadLong();
  LONG first = 0;
  LONG second = 0;
  LONG result = Manager(m).GetTwoLongs17(value, &first, &second);
  out.WriteLong(first);
  out.WriteLong(second);
  out.WriteLong(result);
}

void PutLongsString19(void* m, NdrReader& in, NdrWriter& out) {
  LONG first = in.ReadLong();
  LONG second = in.ReadLong();
  std::string text = in.ReadConformantVaryingString();
  out.WriteLong(Manager(m).PutLongsString19(first, second, text.c_str()));
}

void GetEntry21(void* m, NdrReader& in, NdrWriter& out) {
  LONG first = in.ReadLong();
  LONG second = in.ReadLong();
  // Zeroed because both text fields go out at their full 80 bytes: whatever the manager leaves
  // unset, the bytes after a short text included, is sent as zeros.
  EntryRecord entry{};
  LONG result = Manager(m).GetEntry21(first, second, &entry);
  out.WriteLong(entry.first);
  out.WriteLong(entry.second);
  out.WriteLong(entry.third);
  out.WriteChars(entry.first_text, sizeof entry.first_text);
  out.WriteLong(entry.fourth);
  out.WriteLong(entry.fifth);
  out.WriteChars(entry.second_text, sizeof entry.second_text);
  out.WriteLong(result);
}

// The position in this list is the procedure number: GetString11 is the twelfth entry, index 11.
// Inserting or reordering entries would send clients' calls to the wrong procedure, and a list
// that is too short would leave null entries at the end.
const win::RPC_DISPATCH_FUNCTION kDispatchTable[kProcedureCount] = {
    PutNameGetValue00,       LongsStub<1, 1>,         GetPairAndLong02,
    LongsStub<2, 3>,         PutLongsGetLong04,       GetLongArray<5>,
    PutLongsGetValue06,      LongsStub<1, 7>,         GetLong<8>,
    GetLong<9>,              PutString10,             GetString11,
    LongsStub<2, 12>,        GetLong<13>,             PutChar14,
    GetChar15,               LongsStub<3, 16>,        GetTwoLongs17,
    LongsStub<2, 18>,        PutLongsString19,        GetLong<20>,
    GetEntry21,              GetLongArray<22>,        LongsStub<2, 23>,
    LongsStub<1, kRequestClose>, LongsStub<0, kStartScan>, LongsStub<0, kStopScan>,
    LongsStub<0, kQueryReady>,   LongsStub<1, kSetMinDiskSpace>,
};

// Has static storage, so the pointer ServerInterface gives out stays valid as long as the process
// runs.
const win::RPC_INTERFACE_DEFINITION kServerInterface = {kInterfaceId, win::NdrTransferSyntax,
                                                  kDispatchTable, kProcedureCount};

}  // namespace

win::RPC_IF_HANDLE ServerInterface() { return &kServerInterface; }

}  // namespace plm
