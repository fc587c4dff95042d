#!/usr/bin/python3
"""A standard DCE/RPC client (impacket) against our server of the command interface.

Usage: plm_interop.py PORT. Exit 0 when every exchange went as expected, 77 when impacket is
missing, 1 otherwise (with the reason on standard error).
"""
import struct
import sys

try:
    from impacket.dcerpc.v5 import mgmt, transport
    from impacket.dcerpc.v5.rpcrt import DCERPCException
    from impacket.uuid import uuidtup_to_bin
except ImportError:
    sys.exit(77)

INTERFACE = ('a9505aa0-dc59-11d0-8dfb-0080c82df321', '1.0')
OK = struct.pack('<l', 0x6000567c)


def connect(port):
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    return dce


def call(dce, opnum, body):
    dce.call(opnum, body)
    return dce.recv()


def cv_string(text):
    data = text.encode('ascii') + b'\0'
    pad = b'\0' * ((4 - len(data) % 4) % 4)
    return struct.pack('<LLL', len(data), 0, len(data)) + data + pad


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError('%s: got %r, wanted %r' % (what, got, wanted))


def main(port):
    dce = connect(port)
    dce.bind(mgmt.MSRPC_UUID_MGMT)
    listening = mgmt.his_server_listening(dce)
    expect('is server listening status', listening['status'], 0)
    # rpc_mgmt_is_server_listening: [out] status, then the boolean32 result.
    expect('is server listening', call(dce, 2, b''), struct.pack('<LL', 0, 1))
    dce.disconnect()

    dce = connect(port)
    dce.bind(uuidtup_to_bin(INTERFACE))
    expect('QueryReady', call(dce, 27, b''), struct.pack('<l', 1))
    expect('StartScan', call(dce, 25, b''), OK)
    expect('PutChar14', call(dce, 14, struct.pack('<l', 3) + b'Q'), OK)
    expect('PutNameGetValue00', call(dce, 0, cv_string('ab') + struct.pack('<l', 5)),
           struct.pack('<l', 0x6000567c) + OK)
    expect('GetEntry21 length', len(call(dce, 21, struct.pack('<ll', 1, 2))), 184)
    # Fragmented both ways: a long string in, a long array out.
    expect('PutString10', call(dce, 10, struct.pack('<l', 1) + cv_string('x' * 10000)), OK)
    reply = call(dce, 5, struct.pack('<lll', 1, 2, 3000))
    expect('GetLongArray05 length', len(reply), 4 + 3000 * 4 + 8)
    expect('GetLongArray05 count', struct.unpack('<L', reply[:4])[0], 3000)
    try:
        call(dce, 99, b'')
        raise AssertionError('procedure 99 answered')
    except DCERPCException as e:
        expect('procedure 99', 'nca_s_op_rng_error' in str(e), True)
    dce.disconnect()

    dce = connect(port)
    try:
        dce.bind(uuidtup_to_bin(('11111111-2222-3333-4444-555555555555', '1.0')))
        raise AssertionError('unknown interface bound')
    except DCERPCException:
        pass
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(int(sys.argv[1])))
    except Exception as e:  # pylint: disable=broad-except
        print('interop failure: %s' % e, file=sys.stderr)
        sys.exit(1)
