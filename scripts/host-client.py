#!/usr/bin/env python3
"""A small host for TamrikService (or the device): finds it, checks that it
is alive, reads and sets its name and reads any data block. Python's
standard library only. docs/host-protocol.md describes every frame it sends.

    host-client.py [--host H] [--port P] [--udp-port U] [--timeout S] COMMAND

    search          the device search over UDP (to H, which may be a broadcast
                    address): prints the name, the address and the ports
    heartbeat       a heartbeat over TCP; prints the time the answer took
    name            prints the device name (data block 0x0060, over TCP)
    set-name NAME   sets the device name (command 0x0011), then reads it back
    block CODE [SELECTOR]
                    prints data block CODE (e.g. 0x0060) as hex; SELECTOR is
                    hex bytes put at payload byte 18 on (the boards, groups or
                    ids the block reports); --large asks for the answer in
                    0x00F9 fragments (blocks over 1536 bytes)

H defaults to 127.0.0.1, P (TCP) to 9999, U to 9099. Exits 0 on an answer;
when the device does not answer (or answers what it should not) it prints
one line to standard error and exits 1; a bad argument exits 2.
"""
import argparse
import socket
import struct
import sys
import time

HEARTBEAT = bytes([0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0])
# Bytes 5-7 = 55 EE CC: this device only, never passed down a cascade.
SEARCH = bytes([0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0])
NAME_OFFSET = 106  # in block 0x0060
NAME_BYTES = 64


class NoAnswer(Exception):
    """The device did not answer as it should; the text says how."""


def host_frame(main_type, sub, payload=b"", flags=0, request_id=0x0001, target=0):
    """A host frame: 16-byte header (little-endian), payload, 7-bit checksum."""
    length = 16 + len(payload)
    frame = bytearray(struct.pack("<HBHHHBBBHH", main_type, sub, length, 0, target, flags, 0, 0, request_id, 0))
    frame += payload
    frame[11] = 0x80 | (sum(frame) & 0x7F)  # byte 11 is still 0 here
    return bytes(frame)


def block_read_frame(code, selector=b"", large=False):
    payload = bytearray(18)
    struct.pack_into("<H", payload, 6, code)
    return host_frame(0x0001, 0x00, bytes(payload) + selector, flags=0x40 if large else 0)


def answer_checksum_ok(frame):
    """Answers carry the 8-bit sum of all bytes (byte 7 counted as 0) with bit 7 set."""
    return frame[7] == (0x80 | ((sum(frame) - frame[7]) & 0xFF))


class Tcp:
    """One TCP connection; frames are read whole by their length field."""

    def __init__(self, host, port, timeout):
        self.timeout = timeout
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise NoAnswer(f"no connection to TCP {host}:{port}: {e.strerror or e}")
        self.where = f"TCP {host}:{port}"
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise NoAnswer(f"{self.where}: send failed: {e.strerror or e}")

    def _fill(self, count, deadline):
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return False
            except OSError as e:
                raise NoAnswer(f"{self.where}: {e.strerror or e}")
            if not data:
                raise NoAnswer(f"{self.where}: the device closed the connection")
            self.buffer += data
        return True

    def next_frame(self, deadline):
        """The next frame the device sends (bytes 3-4: its length), or None at the deadline."""
        if not self._fill(8, deadline):
            return None
        length = struct.unpack_from("<H", self.buffer, 3)[0]
        if length < 8:
            raise NoAnswer(f"{self.where}: a frame of length {length}: not a device answer")
        if not self._fill(length, deadline):
            return None
        frame, self.buffer = self.buffer[:length], self.buffer[length:]
        return frame

    def await_frame(self, types, what):
        """Skips what the device sends on its own (uploads 0x00F8, ...) until a frame of one of the types."""
        deadline = time.monotonic() + self.timeout
        while True:
            frame = self.next_frame(deadline)
            if frame is None:
                raise NoAnswer(f"{self.where}: no answer to the {what} within {self.timeout:g} s")
            if struct.unpack_from("<H", frame, 0)[0] in types:
                return frame


def read_block(args, code, selector=b""):
    """The data block CODE (its 32-byte header included), from a 0x00F1 answer or 0x00F9 fragments."""
    tcp = Tcp(args.host, args.port, args.timeout)
    try:
        tcp.send(block_read_frame(code, selector, args.large))
        what = f"read of block 0x{code:04X}"
        parts = {}
        while True:
            frame = tcp.await_frame({0x00F1, 0x00F9}, what)
            if not answer_checksum_ok(frame):
                raise NoAnswer(f"{tcp.where}: the answer to the {what} has a wrong checksum")
            if frame[0] == 0xF1:
                block = frame[8:]
                break
            count, index = struct.unpack_from("<HH", frame, 12)
            parts[index] = frame[26:]
            if len(parts) >= count:
                block = b"".join(parts[i] for i in range(count) if i in parts)
                break
    finally:
        tcp.close()
    if len(block) < 32 or block[:4] != b"\xAB\xAB\xAB\xAB":
        raise NoAnswer(f"the answer to the {what} is no data block ({len(block)} bytes)")
    answered = struct.unpack_from("<H", block, 4)[0]
    if answered != code:
        raise NoAnswer(f"the {what} was answered with block 0x{answered:04X}")
    return block


def device_name(args):
    block = read_block(args, 0x0060)
    raw = block[NAME_OFFSET:NAME_OFFSET + NAME_BYTES].split(b"\0", 1)[0]
    return raw.decode("utf-8", errors="replace")


def ip_text(raw):
    return ".".join(str(b) for b in raw)


def cmd_search(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    try:
        sock.sendto(SEARCH, (args.host, args.udp_port))
    except OSError as e:
        raise NoAnswer(f"search to UDP {args.host}:{args.udp_port} not sent: {e.strerror or e}")
    deadline = time.monotonic() + args.timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise NoAnswer(f"no answer to the device search on UDP {args.host}:{args.udp_port} "
                           f"within {args.timeout:g} s")
        sock.settimeout(left)
        try:
            answer, sender = sock.recvfrom(2048)
        except socket.timeout:
            continue
        except OSError as e:
            raise NoAnswer(f"search on UDP {args.host}:{args.udp_port}: {e.strerror or e}")
        if len(answer) >= 24 and struct.unpack_from("<HH", answer, 0) == (0x00EA, 47):
            break
    sock.close()
    dhcp = answer[6]
    tcp_port = struct.unpack_from("<H", answer, 7)[0]
    ip, mask, broadcast = answer[9:13], answer[13:17], answer[17:21]
    # The answer carries br0's address, 0.0.0.0 when br0 has none (as on a
    # development machine): the sender's address is the one that answered.
    address = sender[0]
    # The name is not in the search answer: block 0x0060 holds it.
    args.host = address
    if not args.port_given:
        args.port = tcp_port
    try:
        name = device_name(args)
    except NoAnswer as e:
        name = f"? ({e})"
    print(f"name: {name}")
    print(f"address: {address} (the answer's br0: address {ip_text(ip)}, mask {ip_text(mask)}, "
          f"broadcast {ip_text(broadcast)}, {'DHCP' if dhcp else 'static'})")
    print(f"tcp port: {tcp_port} (the stored network port)")
    print(f"udp port: {sender[1]}")
    print(f"product type: 0x{answer[23]:02X}")


def cmd_heartbeat(args):
    tcp = Tcp(args.host, args.port, args.timeout)
    try:
        start = time.monotonic()
        tcp.send(HEARTBEAT)
        frame = tcp.await_frame({0x9999}, "heartbeat")
        took = (time.monotonic() - start) * 1000
    finally:
        tcp.close()
    if frame != HEARTBEAT:
        raise NoAnswer(f"the heartbeat was answered with {frame.hex(' ')}")
    print(f"heartbeat answered by {tcp.where} in {took:.1f} ms: {frame.hex(' ')}")


def cmd_name(args):
    print(device_name(args))


def cmd_set_name(args):
    raw = args.name.encode("utf-8")
    if len(raw) > NAME_BYTES:
        print(f"host-client: the name is {len(raw)} bytes in UTF-8; the device keeps at most {NAME_BYTES}",
              file=sys.stderr)
        return 2
    tcp = Tcp(args.host, args.port, args.timeout)
    try:
        # No answer comes to this command: the read after it, on the same
        # connection and so handled after it, shows whether it took.
        tcp.send(host_frame(0x0011, 0x00, raw.ljust(NAME_BYTES, b"\0")))
    finally:
        tcp.close()
    name = device_name(args)
    if name != args.name:
        raise NoAnswer(f"the device kept the name {name!r} (a change of the stored settings may be held back; "
                       "see its log)")
    print(name)
    return 0


def cmd_block(args):
    try:
        code = int(args.code, 0)
        selector = bytes.fromhex("".join(args.selector))
    except ValueError:
        print(f"host-client: block: CODE is a number such as 0x0060, SELECTOR hex bytes", file=sys.stderr)
        return 2
    if not 0 <= code < 0xFFFF:
        print("host-client: block: CODE is 0x0000 to 0xFFFE", file=sys.stderr)
        return 2
    block = read_block(args, code, selector)
    length, entry_size, count = struct.unpack_from("<HIH", block, 6)
    print(f"block 0x{code:04X}: {len(block)} bytes (header: length {length}, entry size {entry_size}, "
          f"count {count})")
    for at in range(0, len(block), 16):
        print(f"{at:04x}  {block[at:at + 16].hex(' ')}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="the device's address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=None, help="its TCP port for hosts (default 9999)")
    parser.add_argument("--udp-port", type=int, default=9099, help="its UDP port for hosts (default 9099)")
    parser.add_argument("--timeout", type=float, default=3.0, help="seconds to wait for an answer (default 3)")
    parser.add_argument("--large", action="store_true", help="block: ask for 0x00F9 fragments")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("search", help="the device search over UDP")
    commands.add_parser("heartbeat", help="a heartbeat over TCP")
    commands.add_parser("name", help="the device name from block 0x0060")
    set_name = commands.add_parser("set-name", help="set the device name")
    set_name.add_argument("name")
    block = commands.add_parser("block", help="a data block as hex")
    block.add_argument("code")
    block.add_argument("selector", nargs="*", help="hex bytes from payload byte 18 on")
    args = parser.parse_args()
    args.port_given = args.port is not None
    if args.port is None:
        args.port = 9999
    run = {"search": cmd_search, "heartbeat": cmd_heartbeat, "name": cmd_name, "set-name": cmd_set_name,
           "block": cmd_block}[args.command]
    try:
        return run(args) or 0
    except NoAnswer as e:
        print(f"host-client: {args.command}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
