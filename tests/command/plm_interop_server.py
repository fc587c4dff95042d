#!/usr/bin/python3
"""A standard DCE/RPC server (impacket's) of the command interface, for our client to call.

Prints "<pid> <port>" when it listens, then serves until it is killed. Exit 77 when impacket is
missing.
"""
import logging
import struct
import sys

try:
    from impacket.dcerpc.v5 import mgmt
    from impacket.dcerpc.v5.rpcrt import DCERPCServer
except ImportError:
    print('missing', flush=True)
    sys.exit(77)

import os

INTERFACE = ('a9505aa0-dc59-11d0-8dfb-0080c82df321', '1.0')
MGMT = ('afa8bd80-7d8a-11c9-bef4-08002b102989', '1.0')
OK = struct.pack('<l', 0x6000567c)
WRONG = struct.pack('<l', 0x60005688)


def get_long_array(body):
    _, _, count = struct.unpack('<lll', body[:12])
    return struct.pack('<L', count) + b''.join(struct.pack('<l', 3 * i) for i in range(count)) + \
        struct.pack('<l', 7) + OK


def main():
    logging.disable(logging.CRITICAL)
    server = DCERPCServer()
    server.addCallbacks(MGMT, '', {2: lambda body: struct.pack('<LL', 0, 1)})
    server.addCallbacks(INTERFACE, '', {
        27: lambda body: struct.pack('<l', 1),
        14: lambda body: OK if body == struct.pack('<l', 3) + b'Q' else WRONG,
        5: get_long_array,
    })
    server.daemon = True
    server.start()
    print('%d %d' % (os.getpid(), server.getListenPort()), flush=True)
    server.join()


if __name__ == '__main__':
    main()
