#!/usr/bin/env python3
"""A small host for TamrikService (or the device): finds it, checks that it
is alive, reads and sets its name, reads any data block, shows the device's
state in words and watches what it pushes. Python's standard library only.
docs/host-protocol.md describes every frame it sends.

    host-client.py [--host H] [--port P] [--udp-port U] [--timeout S] COMMAND

    search          the device search over UDP (to H, which may be a broadcast
                    address): prints the name (and the port it was read over),
                    the address and the ports
    heartbeat       a heartbeat over TCP; prints the time the answer took
    name            prints the device name (data block 0x0060, over TCP)
    set-name NAME   sets the device name (command 0x0011), then reads it back
    block CODE [SELECTOR]
                    prints data block CODE (e.g. 0x0060) as hex; SELECTOR is
                    hex bytes put at payload byte 18 on (the boards, groups or
                    ids the block reports); --large asks for the answer in
                    0x00F9 fragments (blocks over 1536 bytes)
    blocks          lists every block code with its name and its selector
    status          the device's state in words: readiness and start-up
                    progress, name, the boards the service sees (board set and
                    type named), each input's signal (size, frame rate in Hz),
                    the output groups with their brightness and canvas, the
                    boards' chip versions
    send CMD/SUB [HEX ...] [--length N] [--request-id ID]
                    sends any command (e.g. 0x10B4/01 0900): the header with
                    flag bit 2 (an immediate answer wanted) and the checksum
                    made here, the payload from the hex bytes (zero-padded to
                    N bytes); prints the frame sent and the 0x00EF answer with
                    its status named, or that none came (a read of block
                    0x0060 sent after it, answered after it, says when)
    watch [--count N] [--block CODE ...]
                    registers for pushed changes (command 0x0082) and prints
                    each pushed block (0x00F8) as it arrives, N of them or
                    until interrupted; with --block only blocks of those codes
                    (the device monitoring block 0x0089 comes about once a
                    second on its own)

Block names come from src/protocol/datablocks/DataBlockList.h of this
checkout, the list the service's own tables are made from; board types
from src/core/frames/FrameTypes.cpp and board sets from
src/model/board/BoardTypes.h, the same way.

H defaults to 127.0.0.1, P (TCP) to 9999, U to 9099. Exits 0 on an answer;
when the device does not answer (or answers what it should not) it prints
one line to standard error and exits 1; a bad argument exits 2.
"""
import argparse
import os
import re
import socket
import struct
import sys
import time

HEARTBEAT = bytes([0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0])
# Bytes 5-7 = 55 EE CC: this device only, never passed down a cascade.
SEARCH = bytes([0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0])
NAME_OFFSET = 106  # in block 0x0060
NAME_BYTES = 64
# What a time-out most often means right after a start.
NOT_READY_HINT = "the service may not be ready yet (it logs setDeviceParamReady)"
# Object id and flags `watch` registers with: an id no peer of the device
# uses, pushes on (bit 0), also those of its own object's changes (bit 1).
WATCH_OBJECT = 1
WATCH_FLAGS = 0x03
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
BLOCK_LIST = os.path.join(SOURCE, "protocol", "datablocks", "DataBlockList.h")
# The service's own names of board types (boardTypeToString) and board sets
# (EBoardSet): status names boards and inputs from them.
BOARD_TYPE_TABLE = os.path.join(SOURCE, "core", "frames", "FrameTypes.cpp")
BOARD_SET_TABLE = os.path.join(SOURCE, "model", "board", "BoardTypes.h")
INPUT_BOARD_SET = 4
# The immediate answer's statuses (EImmediateStatus): send names them.
STATUS_TABLE = os.path.join(SOURCE, "commands", "base", "HostCommand.h")
# Flag bit 2: an immediate answer (0x00EF) wanted.
IMMEDIATE_ANSWER_FLAG = 0x04
# The request id of the read that closes a send: not one a host would choose.
SEND_MARKER_REQUEST_ID = 0xFFFE
# Video types that name no board type: the loop-back videos of the main
# board's own input part (src/model/board/BoardEnvironment.h).
LOOPBACK_VIDEO_TYPES = {0x40: "loop-back", 0x41: "loop-back"}
# Block 0x0080 (start-up progress): 255 while the start-up runs, then 256;
# the progress in hundredths of a per cent.
STARTUP_RUNNING = 255


class NoAnswer(Exception):
    """The device did not answer as it should; the text says how."""


def host_frame(main_type, sub, payload=b"", flags=0, request_id=0x0001, target=0):
    """A host frame: 16-byte header (little-endian), payload, 7-bit checksum."""
    length = 16 + len(payload)
    frame = bytearray(struct.pack("<HBHHHBBBHH", main_type, sub, length, 0, target, flags, 0, 0, request_id, 0))
    frame += payload
    frame[11] = 0x80 | (sum(frame) & 0x7F)  # byte 11 is still 0 here
    return bytes(frame)


def block_read_frame(code, selector=b"", large=False, request_id=0x0001):
    payload = bytearray(18)
    struct.pack_into("<H", payload, 6, code)
    return host_frame(0x0001, 0x00, bytes(payload) + selector, flags=0x40 if large else 0, request_id=request_id)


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
                raise NoAnswer(f"{self.where}: no answer to the {what} within {self.timeout:g} s; {NOT_READY_HINT}")
            if struct.unpack_from("<H", frame, 0)[0] in types:
                return frame


def read_block(args, code, selector=b"", large=None):
    """The data block CODE (its 32-byte header included), from a 0x00F1 answer or 0x00F9 fragments."""
    tcp = Tcp(args.host, args.port, args.timeout)
    try:
        tcp.send(block_read_frame(code, selector, args.large if large is None else large))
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
    # Most blocks have a 32-byte header; a few fixed ones are shorter (0x0080
    # is 20 bytes), but every one begins with the marker, code and length.
    if len(block) < 8 or block[:4] != b"\xAB\xAB\xAB\xAB":
        raise NoAnswer(f"the answer to the {what} is no data block ({len(block)} bytes)")
    answered = struct.unpack_from("<H", block, 4)[0]
    if answered != code:
        raise NoAnswer(f"the {what} was answered with block 0x{answered:04X}")
    return block


def text_field(raw):
    return raw.split(b"\0", 1)[0].decode("utf-8", errors="replace")


def device_name(args):
    block = read_block(args, 0x0060)
    return text_field(block[NAME_OFFSET:NAME_OFFSET + NAME_BYTES])


def block_names():
    """Code -> name, from the service's own list of data blocks; empty when this checkout has none."""
    try:
        with open(BLOCK_LIST, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return {}
    names = {}
    for m in re.finditer(r'\bX\((\w+), (0x[0-9A-Fa-f]+)\)|\bXN\((\w+), (0x[0-9A-Fa-f]+), "([^"]*)"\)', text):
        if m.group(1):
            names[int(m.group(2), 16)] = m.group(1)
        else:
            names[int(m.group(4), 16)] = m.group(5)
    return names


def read_source(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def board_type_names():
    """Board type -> name, from the service's boardTypeToString (Board_HDMIx4In -> HDMIx4In)."""
    text = read_source(BOARD_TYPE_TABLE)
    body = text[text.find("boardTypeToString"):]
    body = body[:body.find("default:")]
    return {int(m.group(1), 16): m.group(2)
            for m in re.finditer(r'case (0x[0-9A-Fa-f]+): return "E?Board_([^"]+)";', body)}


def board_set_names():
    """Board set -> words, from the service's EBoardSet (EBoardSet_VideoInputBoard -> video input board)."""
    names = {}
    for m in re.finditer(r'\bEBoardSet_(\w+) = (\d+)', read_source(BOARD_SET_TABLE)):
        words = re.sub(r'(?<=[a-z0-9])(?=[A-Z])', ' ', m.group(1)).lower()
        names[int(m.group(2))] = words
    return names


def status_names():
    """Status -> words, from the service's EImmediateStatus (kStatusBypassMode -> bypass mode)."""
    text = read_source(STATUS_TABLE)
    body = text[text.find("enum EImmediateStatus"):]
    body = body[:body.find("};")]
    return {int(m.group(2)): re.sub(r'(?<=[a-z0-9])(?=[A-Z])', ' ', m.group(1)).lower()
            for m in re.finditer(r'\bkStatus(\w+) = (\d+)', body)}


def type_label(kind, types):
    """A board type (or an input's video type, which uses the same codes) named, with its code."""
    name = types.get(kind)
    return f"{name} (0x{kind:02X})" if name else f"type 0x{kind:02X}"


def block_label(code, names):
    name = names.get(code)
    return f"0x{code:04X} {name}" if name else f"0x{code:04X}"


# The selectors, by what a block reports (docs/host-protocol.md, "Reading a
# data block", has the same table).
BOARD_BLOCKS = set(range(0x0001, 0x0026)) | {0x0090, 0x009C, 0x00A0, 0x00A1, 0x00A2, 0x00F0, 0x00F1}
GROUP_ITEM_BLOCKS = {0x003C, 0x004F, 0x006A}
# The input binds and input groups, by the ids blocks 0x0082 and 0x0083 list.
DEVICE_ITEM_BLOCKS = {0x007A, 0x007B}


def selector_of(code):
    if code in BOARD_BLOCKS:
        return "boards: count n, 3 zero bytes, n x (slot u16, board type u8, 0)"
    if code in GROUP_ITEM_BLOCKS:
        return "one group's items: group index, 3 zero bytes, count n (u16), n ids (u16)"
    if code in DEVICE_ITEM_BLOCKS:
        return "ids: count n, 3 zero bytes, n ids (u16) as block 0x0082 (binds) or 0x0083 (groups) lists them"
    if 0x0033 <= code <= 0x005A:
        return "output groups: count n, n group indices (u8)"
    return "nothing"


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
        name = f"{device_name(args)} (block 0x0060 over TCP {args.host}:{args.port})"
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
    names = block_names()
    try:
        block = read_block(args, code, selector)
    except NoAnswer as e:
        # A code the service does not know is never answered, ready or not.
        if names and code not in names and "no answer" in str(e):
            raise NoAnswer(f"no answer to the read of block 0x{code:04X}: the service knows no block 0x{code:04X} "
                           "(host-client.py blocks lists the codes it knows)")
        raise
    length = struct.unpack_from("<H", block, 6)[0]
    entry_size, count = struct.unpack_from("<IH", block, 8) if len(block) >= 14 else (0, 0)
    print(f"block 0x{code:04X}: {len(block)} bytes (header: length {length}, entry size {entry_size}, "
          f"count {count})")
    for at in range(0, len(block), 16):
        print(f"{at:04x}  {block[at:at + 16].hex(' ')}")
    return 0


def cmd_blocks(args):
    names = block_names()
    if not names:
        raise NoAnswer(f"no list of data blocks at {os.path.normpath(BLOCK_LIST)} (run from a checkout)")
    for code in sorted(names):
        print(f"0x{code:04X}  {names[code]:<40} selector: {selector_of(code)}")
    return 0


def entries(block):
    """The entries of a block with a fixed entry size (header: entry size at 8, count at 12)."""
    size, count = struct.unpack_from("<IH", block, 8)
    if size == 0:
        return []
    return [block[32 + i * size:32 + (i + 1) * size] for i in range(count) if 32 + (i + 1) * size <= len(block)]


def board_selector(boards):
    selector = bytearray([len(boards), 0, 0, 0])
    for slot, kind in boards:
        selector += struct.pack("<HBB", slot, kind, 0)
    return bytes(selector)


def chip_version(record):
    """A chip-version record (32 bytes) as the device logs a chip's version: main.sub and svn (bytes 7, 8, 9-10)."""
    main, sub, svn = record[7], record[8], struct.unpack_from("<H", record, 9)[0]
    return f"version {main}.{sub} svn {svn}"


def cmd_status(args):
    names = block_names()
    types = board_type_names()
    sets = board_set_names()
    # Block 0x0060 is answered while the service starts; the others only once
    # it is ready, so a read of 0x0080 that gets nothing says it is not.
    name = device_name(args)
    wait = args.timeout
    try:
        progress = read_block(args, 0x0080)
        busy, step = struct.unpack_from("<HH", progress, 16)
        ready = True
    except NoAnswer:
        ready = False
    if not ready:
        print(f"ready: no (only block 0x0060 is answered within {wait:g} s; {NOT_READY_HINT})")
        print(f"name: {name}")
        return 0
    work = "running" if busy == STARTUP_RUNNING else "done"
    print(f"ready: yes (start-up work {work}, progress {step / 100:.2f} %)")
    print(f"name: {name}")

    boards = []
    print(f"boards ({block_label(0x0062, names)}):")
    for e in entries(read_block(args, 0x0062, large=True)):
        board_set, flags, slot, kind = e[0], e[1], struct.unpack_from("<H", e, 2)[0], e[4]
        present = flags & 1 == 1
        board = "empty" if kind == 0 and not present else type_label(kind, types)
        print(f"  slot {slot:<3} {sets.get(board_set, f'set {board_set}'):<20} {board:<28} "
              f"{'present' if present else 'absent'}")
        if present:
            boards.append((board_set, slot, kind))

    inputs = [(slot, kind) for board_set, slot, kind in boards if board_set == INPUT_BOARD_SET]
    print(f"inputs ({block_label(0x0002, names)}):")
    if inputs:
        for e in entries(read_block(args, 0x0002, board_selector(inputs), large=True)):
            slot, kind, video_type, video = struct.unpack_from("<H", e, 0)[0], e[2], e[4], e[5]
            width, height = struct.unpack_from("<HH", e, 13)
            # The frame rate field is in hundredths of a hertz.
            rate = struct.unpack_from("<H", e, 21)[0]
            at = f"at {rate / 100:.2f} Hz" if rate else "no frame rate reported"
            signal = f"signal {width}x{height} {at}" if e[6] & 1 else "no signal"
            interface = (f"{LOOPBACK_VIDEO_TYPES[video_type]} (0x{video_type:02X})"
                         if video_type in LOOPBACK_VIDEO_TYPES else type_label(video_type, types))
            print(f"  slot {slot} {type_label(kind, types)} input {video} ({interface}): {signal}")
    else:
        print("  none")

    # Every group index: the block lists those that exist.
    groups_selector = bytes([255]) + bytes(range(255))
    group_names = {e[0]: text_field(e[1:65]) for e in entries(read_block(args, 0x0038, groups_selector, large=True))}
    bright = {e[0]: struct.unpack_from("<H", e, 1)[0] for e in entries(read_block(args, 0x003D, groups_selector,
                                                                                   large=True))}
    canvas = {e[0]: struct.unpack_from("<II", e, 24) for e in entries(read_block(args, 0x0034, groups_selector,
                                                                                   large=True))}
    print(f"output groups ({block_label(0x0038, names)}, {block_label(0x003D, names)}, "
          f"{block_label(0x0034, names)}):")
    for index in sorted(group_names):
        level = f"{bright[index] / 100:.2f} %" if index in bright else "?"
        size = f"{canvas[index][0]}x{canvas[index][1]}" if index in canvas else "?"
        print(f"  group {index} {group_names[index]!r}: brightness {level}, canvas {size}")
    if not group_names:
        print("  none")

    print(f"versions ({block_label(0x00F0, names)}):")
    present = [(slot, kind) for _, slot, kind in boards]
    block = read_block(args, 0x00F0, board_selector(present), large=True) if present else b""
    at, shown = 32, 0
    while at + 32 <= len(block):
        head_len, slot, kind, count = struct.unpack_from("<HHBxB", block, at)
        at += max(head_len, 32)
        for _ in range(count):
            if at + 32 > len(block):
                break
            record = block[at:at + 32]
            print(f"  slot {slot} {type_label(kind, types)} chip type {record[0]} #{record[1]}: "
                  f"{chip_version(record)}")
            at += 32
            shown += 1
    if shown == 0:
        print("  none reported")
    return 0


def command_number(text):
    """CMD/SUB on the command line (0x10B4/01): the command (frame bytes 0-1) and the sub-command."""
    m = re.fullmatch(r'(?:0[xX])?([0-9A-Fa-f]{1,4})/(?:0[xX])?([0-9A-Fa-f]{1,2})', text)
    if not m:
        raise argparse.ArgumentTypeError(f"{text!r} is no command (CMD/SUB in hex, such as 0x10B4/01)")
    return int(m.group(1), 16), int(m.group(2), 16)


def hex_rows(label, frame):
    """A frame as the docs show one: 16 bytes a row, upper-case hex, the label on the first."""
    rows = [frame[at:at + 16].hex(" ").upper() for at in range(0, len(frame), 16)]
    return "\n".join(f"{label if i == 0 else '':<7}{row}" for i, row in enumerate(rows))


def cmd_send(args):
    command, sub = args.number
    try:
        payload = bytes.fromhex("".join(args.payload))
    except ValueError:
        print("host-client: send: the payload is hex bytes (such as 09 00, or 0900)", file=sys.stderr)
        return 2
    if args.length is not None:
        if len(payload) > args.length:
            print(f"host-client: send: {len(payload)} payload bytes are more than --length {args.length}",
                  file=sys.stderr)
            return 2
        payload = payload.ljust(args.length, b"\0")
    if 16 + len(payload) > 0xFFFF or not 0 <= args.request_id <= 0xFFFF:
        print("host-client: send: a frame holds at most 65,535 bytes, a request id is 0 to 0xFFFF", file=sys.stderr)
        return 2
    frame = host_frame(command, sub, payload, flags=IMMEDIATE_ANSWER_FLAG, request_id=args.request_id)
    what = f"0x{command:04X}/{sub:02X}"
    tcp = Tcp(args.host, args.port, args.timeout)
    try:
        tcp.send(frame)
        print(hex_rows("send", frame), flush=True)
        # Frames of one connection are handled in order: the answer to this
        # read comes after whatever the command answered.
        tcp.send(block_read_frame(0x0060, request_id=SEND_MARKER_REQUEST_ID))
        deadline = time.monotonic() + args.timeout
        answer = None
        while True:
            got = tcp.next_frame(deadline)
            if got is None:
                raise NoAnswer(f"{tcp.where}: nothing came back within {args.timeout:g} s after {what} "
                               f"(not even the read of block 0x0060 sent after it)")
            kind = struct.unpack_from("<H", got, 0)[0]
            if kind == 0x00F1 and got[8:14] == b"\xAB\xAB\xAB\xAB\x60\x00":
                break
            if kind == 0x00EF and len(got) >= 24 and struct.unpack_from("<H", got, 8)[0] == args.request_id:
                answer = got
            elif kind not in (0x00F8, 0x9999):
                print(hex_rows("frame", got))
    finally:
        tcp.close()
    if answer is None:
        print(f"no immediate answer: {what} answers none (docs/command-reference.md, column answer); "
              "its effect shows in the blocks it changes")
        return 0
    if not answer_checksum_ok(answer):
        raise NoAnswer(f"the 0x00EF answer to {what} has a wrong checksum")
    print(hex_rows("answer", answer))
    answered, answered_sub, status, value = struct.unpack_from("<HBxxxxxxxHH", answer, 10)
    name = status_names().get(status, "a status this checkout does not name")
    print(f"0x00EF to 0x{answered:04X}/{answered_sub:02X}, request id 0x{args.request_id:04X}: status {status} "
          f"({name}), value {value}")
    return 0


def upload_header(frame):
    """The 0x00F8 frame's own fields: object, upload number, last, request id, total, N, index."""
    obj, number, last, request_id, total, count, index = struct.unpack_from("<BxHBHxIHH", frame, 8)
    return obj, number, last, request_id, total, count, index


def cmd_watch(args):
    names = block_names()
    tcp = Tcp(args.host, args.port, args.timeout)
    shown = 0
    try:
        # Object id, 3 zero bytes, flags; the command is never answered.
        tcp.send(host_frame(0x0082, 0x00, bytes([WATCH_OBJECT, 0, 0, 0, WATCH_FLAGS])))
        print(f"watching {tcp.where} (registered as object {WATCH_OBJECT}, flags 0x{WATCH_FLAGS:02X})", flush=True)
        pieces = []
        shown_in_upload = {}  # upload number -> a block of it was printed
        next_beat = time.monotonic() + 3
        while args.count is None or shown < args.count:
            # Heartbeats keep the connection: 10 s without one ends it.
            if time.monotonic() >= next_beat:
                tcp.send(HEARTBEAT)
                next_beat = time.monotonic() + 3
            frame = tcp.next_frame(next_beat)
            if frame is None or struct.unpack_from("<H", frame, 0)[0] != 0x00F8 or len(frame) < 32:
                continue
            if not answer_checksum_ok(frame):
                raise NoAnswer(f"{tcp.where}: a pushed frame has a wrong checksum")
            obj, number, last, request_id, total, count, index = upload_header(frame)
            if index == 0:
                pieces = []
            pieces.append(frame[32:])
            if index + 1 < count:
                continue
            block = b"".join(pieces)
            pieces = []
            if not block:
                # Only an upload whose blocks were printed: a filtered one
                # (the monitoring pushes) would end with nothing shown.
                if shown_in_upload.pop(number, not args.block):
                    print(f"upload {number} ends", flush=True)
                continue
            # Every block begins with the marker, its code and its length; most
            # have a 32-byte header, a few fixed ones less (0x0080: 20 bytes).
            code = struct.unpack_from("<H", block, 4)[0] if len(block) >= 8 else None
            if args.block and code not in args.block:
                continue
            shown_in_upload[number] = True
            if code is None:
                print(f"upload {number}: {len(block)} bytes, too short for a block "
                      f"(caused by object {obj}, request id {request_id})")
                print(f"0000  {block.hex(' ')}")
                sys.stdout.flush()
                shown += 1
                continue
            print(f"upload {number}: block {block_label(code, names)}, {len(block)} bytes "
                  f"(caused by object {obj}, request id {request_id})")
            for at in range(0, len(block), 16):
                print(f"{at:04x}  {block[at:at + 16].hex(' ')}")
            sys.stdout.flush()
            shown += 1
    finally:
        tcp.close()
    return 0


def block_code(text):
    """A block code on the command line: a number such as 0x0060."""
    try:
        code = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is no block code (a number such as 0x0060)")
    if not 0 <= code < 0xFFFF:
        raise argparse.ArgumentTypeError(f"{text!r}: a block code is 0x0000 to 0xFFFE")
    return code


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
    commands.add_parser("blocks", help="every block code with its name and selector")
    commands.add_parser("status", help="the device's state in words")
    send = commands.add_parser("send", help="send any command and print its immediate answer")
    send.add_argument("number", type=command_number, metavar="CMD/SUB", help="e.g. 0x10B4/01")
    send.add_argument("payload", nargs="*", metavar="HEX", help="the payload as hex bytes")
    send.add_argument("--length", type=int, default=None, help="pad the payload with zero bytes to this length")
    send.add_argument("--request-id", type=lambda t: int(t, 0), default=0x0001, help="the request id (default 1)")
    watch = commands.add_parser("watch", help="register for pushed changes and print them")
    watch.add_argument("--count", type=int, default=None, help="stop after N pushed blocks")
    watch.add_argument("--block", action="append", type=block_code, default=None, metavar="CODE",
                       help="print only pushed blocks of this code (e.g. 0x0060; may be given again)")
    args = parser.parse_args()
    args.port_given = args.port is not None
    if args.port is None:
        args.port = 9999
    run = {"search": cmd_search, "heartbeat": cmd_heartbeat, "name": cmd_name, "set-name": cmd_set_name,
           "block": cmd_block, "blocks": cmd_blocks, "status": cmd_status, "send": cmd_send, "watch": cmd_watch}[args.command]
    try:
        status = run(args) or 0
        sys.stdout.flush()  # here, where a reader gone away is caught below
        return status
    except NoAnswer as e:
        print(f"host-client: {args.command}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 0
    except BrokenPipeError:
        # The reader went away (`blocks | head`): nothing more to say, and
        # nothing to flush at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0


if __name__ == "__main__":
    sys.exit(main())
