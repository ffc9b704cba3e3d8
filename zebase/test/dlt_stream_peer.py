"""A listening peer of a DLT log stream, written from the message layout
alone and sharing no code with the library: accepts one connection on
127.0.0.1:PORT (0: a free port), reads DLT messages framed as a log stream
sends them (header type, counter, big-endian length, then the rest of the
standard header, the extended header and verbose arguments), writes one line
per message to OUT_FILE:

    <counter> <application id> <context id> <text arguments joined by '|'>

and closes once a message's text contains UNTIL. The port it listens on is
written to PORT_FILE when it is ready.

usage: dlt_stream_peer.py PORT PORT_FILE OUT_FILE UNTIL
"""
import os
import socket
import struct
import sys

STRG = 0x00000200
RAWD = 0x00000400


def recv_exactly(peer, count):
    data = b""
    while len(data) < count:
        chunk = peer.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def texts_of(htyp, rest):
    """The string arguments of a verbose message (rest: after the length)."""
    pos = 0
    if htyp & 0x04:  # ECU id
        pos += 4
    if htyp & 0x08:  # session id
        pos += 4
    if htyp & 0x10:  # timestamp
        pos += 4
    if not htyp & 0x01:  # no extended header: not a verbose log message
        return "", "", []
    msin, noar = rest[pos], rest[pos + 1]
    apid = rest[pos + 2:pos + 6].rstrip(b"\0").decode("ascii", "replace")
    ctid = rest[pos + 6:pos + 10].rstrip(b"\0").decode("ascii", "replace")
    pos += 10
    little = not htyp & 0x02
    texts = []
    if not msin & 0x01:
        return apid, ctid, texts
    for _ in range(noar):
        if pos + 4 > len(rest):
            break
        (info,) = struct.unpack("<I" if little else ">I", rest[pos:pos + 4])
        pos += 4
        if info & (STRG | RAWD):
            (length,) = struct.unpack("<H" if little else ">H", rest[pos:pos + 2])
            pos += 2
            value = rest[pos:pos + length]
            pos += length
            if info & STRG:
                texts.append(value.rstrip(b"\0").decode("utf-8", "replace"))
        else:
            break  # a type this peer does not read ends the message for it
    return apid, ctid, texts


def main():
    port, port_file, out_file, until = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listening.bind(("127.0.0.1", port))
    listening.listen(1)
    listening.settimeout(30)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listening.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    peer, _ = listening.accept()
    peer.settimeout(30)
    with open(out_file, "w") as out:
        while True:
            head = recv_exactly(peer, 4)
            if head is None:
                return 1
            htyp, counter, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
            rest = recv_exactly(peer, length - 4)
            if rest is None:
                return 1
            apid, ctid, texts = texts_of(htyp, rest)
            text = "|".join(texts)
            out.write("%d %s %s %s\n" % (counter, apid, ctid, text))
            out.flush()
            if until in text:
                break
    peer.close()
    listening.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
