"""An IPC peer written from the frame layout alone, sharing no code with the
library: sends hand-made frames to 127.0.0.1:PORT one byte at a time, reads
the answers, prints one line per answer and stores the header of the first
response in HEADER_FILE.

usage: ipc_raw_peer.py PORT HEADER_FILE
"""
import socket
import sys
import time


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def frame(header, payload=b""):
    return b"[&" + varint(len(header)) + header + payload


def read_varint(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def parse_header(header):
    """The scalar fields of an IPC.Packet and the number of descriptions."""
    fields = {"nature": 0, "id": 0, "session": 0, "payload_size": 0, "item_count": 0, "descriptions": 0}
    names = {1: "nature", 2: "id", 3: "session", 4: "payload_size", 5: "item_count"}
    pos = 0
    while pos < len(header):
        key, pos = read_varint(header, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(header, pos)
            if number in names:
                fields[names[number]] = value
        elif wire == 2:
            length, pos = read_varint(header, pos)
            pos += length
            if number == 6:
                fields["descriptions"] += 1
        else:
            raise ValueError("unexpected wire type %d" % wire)
    return fields


def main():
    port = int(sys.argv[1])
    header_file = sys.argv[2]
    requests = [
        b"\x00junk[x",  # no frame starts here
        frame(field_varint(1, 5) + field_varint(2, 0)),  # attach to event 0
        frame(field_varint(1, 5) + field_varint(2, 9)),  # attach to event 9 (unknown)
        # Lookup (request 0), session 7, one string item "abc"
        frame(field_varint(1, 1) + field_varint(2, 0) + field_varint(3, 7) + field_varint(4, 4)
              + field_varint(5, 1), b"abc\x00"),
        # Other (request 1), session 8, no items
        frame(field_varint(1, 1) + field_varint(2, 1) + field_varint(3, 8)),
    ]
    with socket.create_connection(("127.0.0.1", port), timeout=5) as peer:
        peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for data in requests:
            for i in range(len(data)):
                peer.sendall(data[i:i + 1])
                time.sleep(0.0005)
        received = b""
        answers = []
        deadline = time.time() + 5
        while len(answers) < 4 and time.time() < deadline:
            chunk = peer.recv(4096)
            if not chunk:
                break
            received += chunk
            while True:
                if len(received) < 3 or received[:2] != b"[&":
                    break
                length, pos = read_varint(received, 2)
                if len(received) < pos + length:
                    break
                header = received[pos:pos + length]
                fields = parse_header(header)
                end = pos + length + fields["payload_size"]
                if len(received) < end:
                    break
                answers.append((header, fields, received[pos + length:end]))
                received = received[end:]
    stored = False
    for header, fields, payload in answers:
        print("nature=%(nature)d id=%(id)d session=%(session)d items=%(item_count)d descriptions=%(descriptions)d"
              % fields + " payload=" + payload.hex())
        if fields["nature"] == 3 and not stored:
            with open(header_file, "wb") as out:
                out.write(header)
            stored = True
    return 0 if len(answers) == 4 else 1


if __name__ == "__main__":
    sys.exit(main())
