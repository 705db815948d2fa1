#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/, one folder per fuzzer, from the
cases of the unit tests. Run it again after a change of a fuzzer's input
layout (described at the top of each fuzzer's source)."""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def write(fuzzer, seeds):
    folder = CORPUS / fuzzer
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


# Discovery: a reply as the modules send it (magic, one unused byte, the
# 148-byte block, the name and the application text), and the fuzzer's step
# around it (a byte other than 0xFF, the sender, the length).

def reply(key, interface=1, kind=0, current=None, application="App", configured=None):
    block = bytearray(148)
    block[0:4] = struct.pack(">I", 148)
    block[4:8] = bytes(configured or [192, 168, 1, key])
    block[107:113] = bytes([0x00, 0x20, 0x4A, 0x00, key, interface])
    block[118:124] = bytes([key, 0, 0, 0, 0, 1])
    block[124] = kind
    if current is not None:
        block[125] = 0xAA
        block[126:130] = bytes(current)
    return b"CORV\0" + bytes(block) + b"M%d\0" % key + application.encode() + b"\0"


def receive(sender, datagram):
    return b"\1" + bytes(sender) + struct.pack(">H", len(datagram)) + datagram


def direct(key, **fields):
    return receive([192, 168, 1, key], reply(key, **fields))


ELSEWHERE = [172, 16, 0, 1]
EMPTY_THE_LIST = b"\xff"

zero_block_length = bytearray(reply(7))
zero_block_length[5:9] = bytes(4)
huge_block_length = bytearray(reply(3))
huge_block_length[5:9] = b"\xff" * 4

write("discovery", {
    # DeviceListTest: list order by key, tree order by arrival.
    "sorted-by-key": direct(5) + direct(9) + direct(7),
    # A second and a third interface make a parent with three children.
    "three-interfaces": direct(5) + direct(5, interface=2) + direct(5, interface=3),
    # A child not answered directly is updated by a direct reply.
    "not-direct-then-direct": direct(5, current=[10, 0, 0, 7])
    + receive(ELSEWHERE, reply(5, interface=2, current=[10, 0, 0, 8]))
    + receive(ELSEWHERE, reply(5, interface=2, current=[10, 0, 0, 8]))
    + receive([10, 0, 0, 8], reply(5, interface=2, current=[10, 0, 0, 8])),
    # MalformedDatagramsNeverCorruptTheList and the application text rules.
    "malformed": receive(ELSEWHERE, reply(7)[:100])
    + receive(ELSEWHERE, b"CORW" + reply(7)[4:])
    + receive(ELSEWHERE, bytes(zero_block_length))
    + receive([192, 168, 1, 3], bytes(huge_block_length))
    + receive([192, 168, 1, 4], reply(4)[:153] + b"x" * 100)
    + receive(ELSEWHERE, reply(6, application="unknown") + reply(8, application="Unknown"))
    + EMPTY_THE_LIST + direct(2, kind=1),
    # A relayed reply, its module's address in its last four bytes.
    "relayed-from-loopback": receive([127, 0, 0, 1], reply(9) + bytes([192, 168, 1, 20]))
    + receive([127, 0, 0, 1], b"\1\2\3"),
})


# Packet log: the steps of PacketLogFuzzer.cpp.

PATTERN_SIZE = 64


def add(length, pattern=b"\0", direction=1, address=(10, 0, 0, 7), peer_port=5000, local_port=1000, arrivals=1):
    # Lengths above 2048 are written as a multiple of 8 with the top three
    # bits of the length word set.
    if length > 2048:
        assert length % 8 == 0
        word = 0xE000 | length // 8
    else:
        word = length
    # The fuzzer reads the pattern as the next min(length, 64) bytes, so it is
    # repeated to that size: a shorter one would take the following steps.
    size = min(length, PATTERN_SIZE)
    pattern = (pattern * size)[:size]
    return (b"\0" + bytes([direction]) + bytes(address) + struct.pack(">H", peer_port)
            + struct.pack(">i", local_port) + bytes([arrivals - 1]) + struct.pack(">H", word) + pattern)


def display_format(value):
    return b"\2" + struct.pack(">i", value)


def transmitted_box(state):
    return b"\3" + struct.pack(">i", state)


CLEAR_HISTORY = b"\4"
# The pane takes the text, as it does when it shows it.
LOOK = b"\6"


def start_up(format_byte, hide_transmitted):
    return b"\5" + bytes([format_byte, hide_transmitted])


write("packetlog", {
    # PacketRecordTest's example "Hi!" CR LF in every format, and two that
    # name no format.
    "hi-in-four-formats": add(5, b"Hi!\r\n") + b"".join(display_format(f) + LOOK for f in (1, 2, 3, 0, 7, -1)),
    # Seventeen bytes sent, hidden and shown; the bytes around 0x7F and 0x80.
    "seventeen-bytes-transmitted": start_up(0, 1) + add(17, bytes(range(0x3E, 0x4F)), direction=0)
    + add(6, bytes([0x00, 0x41, 0x7F, 0x80, 0xFF, 0x0A])) + transmitted_box(1) + transmitted_box(0),
    # NewestRecordLargerThanTheRoomIsCutToIt.
    "larger-than-the-room": start_up(0, 0) + add(60000, b"w", direction=0) + display_format(1),
    # TwentiethAdditionDropsTheOldest, then "Clear History".
    # The pane looks only after the ring has turned: the records that left it
    # unseen are still in the text.
    "twenty-arrivals": start_up(3, 0) + add(2048, b"y", arrivals=4) * 4 + add(1, b"z", arrivals=4)
    + LOOK + CLEAR_HISTORY + add(0) + LOOK,
    # FirstAdditionReachingTheLimitRebuilds, and wide boundary numbers.
    "plain-text-reaches-the-limit": start_up(2, 0) + add(1000, b"p", arrivals=4) * 25 + LOOK
    + add(1000, b"p", arrivals=4) * 25 + add(999, b"q", local_port=-2000000000, peer_port=65535) + LOOK,
    # The text filled to its last character (3 * 65528 + 2048 + 1367 is
    # 199999), an empty datagram that still fits, then one byte that does not.
    "fills-the-room-exactly": start_up(2, 0) + add(65528, b"f", arrivals=3) + add(2048, b"g")
    + add(1367, b"h") + add(0) + add(1, b"i"),
    # A hidden datagram whose estimate is exactly the room left: 3 * (65528 +
    # 152) + (1666 + 152) characters shown, then 1000 + 142 estimated, which
    # is 200000 in all, so the append test fails although nothing is shown.
    "hidden-estimate-meets-the-room": start_up(3, 1) + add(65528, b"a", arrivals=3) + add(1666, b"b")
    + add(1000, b"c", direction=0),
})


# Settings values: the text of one stored value, from SettingsValuesTest's
# table of texts.

write("settings", {
    "largest": b"4294967295",
    "one-past-the-largest": b"4294967296",
    "twenty-digits": b"99999999999999999999",
    "leading-zeros": b"0001000",
    "white-space-around": b" \t42\r\n\v\f",
    "white-space-inside": b"4 2",
    "signs": b"-1",
    "plus": b"+5",
    "only-spaces": b"   ",
    "hex-and-decimal-point": b"0x10",
    "zero-inside": b"12\x003",
    "not-ascii-spaces-and-digits": "\u00a042\u3000\uff11".encode(),
    "not-utf8": b"\xff\xfe7",
    "list": b"1, 2",
})


# Settings file: whole files, from SettingsStoreTest's table of contents.

write("settings_file", {
    "all-four-stored": b"[Settings]\nIPAddr=3232235796\nLport=2000\nRport=3000\nFlags=66049\n",
    "empty": b"",
    "negative-values": b"[Settings]\nIPAddr=-1\nLport=-5\nRport=-65536\nFlags=-2\n",
    "too-large": b"[Settings]\nIPAddr=4294967296\nLport=99999999999\nFlags=18446744073709551616\n",
    "not-numbers": b"[Settings]\nIPAddr=192.168.1.20\nLport=abc\nRport=0x10\nFlags=1.5\n",
    "list-and-variant": b"[Settings]\nLport=1, 2\nRport=@Variant(\\0\\0\\0\\x7f\\0\\0)\nFlags=@Invalid()\n",
    "quotes-groups-crlf": b'[General]\r\nLport=5\r\n[Settings]\r\nLport = " 1234 "\r\nRport =  2345  \r\n'
    b"[settings]\r\nFlags=6",
    "binary-garbage": b"\x00\xff\x13[\x80S\x01]\xfe=\n\x00IP=\xc3(\r\n\x7f@V(\x01",
})


# Byte forms: the form byte (0 text, 1 text with escapes, 2 hex bytes), then
# the send buffer's text, from ByteFormsTest's tables.

TEXT, ESCAPES, HEX = b"\0", b"\1", b"\2"

write("byteforms", {
    "text-not-utf8": TEXT + b"Hello \xff\xc0 \\x41",
    "escapes-every-kind": ESCAPES + b'Hello\\r\\n \\\\ \\t \\0 \\" \\x01\\xa0\\xFF \xc3\xa9',
    "escape-errors": ESCAPES + b"\xe2\x82\xac\\x4G",
    "hex-separators-and-prefixes": HEX + b"01 A0 ff:0x01,0XA0-ff\t01a0ff\r\n",
    "hex-half-byte": HEX + b"01 a0 A",
    "hex-not-a-digit": HEX + b"01 \xc3\xa9",
})


# Payload template: the form byte (0 text, 1 text with escapes, 2 hex
# bytes), the send count (8 bytes, big-endian), then the text, from
# PayloadTemplateTest's tables.

def template(form, text, sequence=1):
    return bytes([form]) + struct.pack(">Q", sequence) + text


write("payload_template", {
    "every-token": template(2, b"01 {seq:u8} {seq:u16be} {seq:u16le} {seq:u32be} {seq:u32le} {rand:3} "
                               b"{crc16-modbus} {crc32}", 0x1234567890),
    "escapes-and-braces": template(1, b"go {seq}\\r\\n {{ } \\{ \\x7B{seq}", 37),
    "token-errors": template(1, b"abcdef{foo}{seq:u64}{rand:0}{rand:1025}{rand}{"),
    "hex-brace-errors": template(2, b"01 {{ 0{seq} {seq"),
    "check-values": template(1, b"123456789{crc16-modbus}123456789{crc32}"),
    "text-is-text": template(0, b"{seq}{"),
    "json-braces": template(1, b'{"led":1,"n":{seq},"x":{"y":[{}]}}\\n{SEQ} { seq} ab{se{q}', 7),
})


# Saved list file: whole files, from SavedListFileTest.

write("saved_list_file", {
    "example": b"""{"wirelark": 1,
 "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "reset", "form": "hex", "data": "01 06 00 01 00 03 {crc16-modbus}", "to": "10.0.0.7:502"},
   {"name": "boot", "steps": [
      {"send": "reset"},
      {"wait_ms": 200},
      {"send": {"form": "escapes", "data": "go {seq}\\r\\n"}},
      {"expect": {"contains": "OK", "within_ms": 500}},
      {"expect": {"hex_prefix": "06 01", "within_ms": 500}},
      {"expect": {"regex": "^v[0-9]+\\\\.[0-9]+", "within_ms": 500}}]}]}
""",
    "escapes-and-unicode": b'{"wirelark": 1, "entries": [{"name": "q\\"\\u00e9\\ud83d\\ude00", "form": "escapes", '
                           b'"data": "\\r\\n\\u00e9{foo}"}]}',
    "loop": b'{"wirelark": 1, "entries": [{"name": "a", "steps": [{"send": "b"}]}, '
            b'{"name": "b", "steps": [{"wait_ms": 1}, {"send": "a"}]}]}',
    "bad-values": b'{"wirelark": 1, "entries": [{"name": "s", "to": "h:0", "steps": [{"wait_ms": 1.5}, '
                  b'{"expect": {"regex": "a(b", "within_ms": 5}}, {"expect": {"hex_prefix": "06 0G", "within_ms": 5}}]}]}',
    "not-json": b'{"wirelark": 1,\n "entries": [\n   {"name": "a" "form": "text"}]}',
    # To import: names the list to join holds, and sends of its entries.
    "joins-the-list": b'{"wirelark": 1, "entries": [{"name": "ping", "form": "hex", "data": "70 69"}, '
                      b'{"name": "ping (2)", "form": "text", "data": "p"}, '
                      b'{"name": "check", "steps": [{"send": "ping"}, {"send": "boot"}]}, '
                      b'{"name": "reset", "steps": [{"send": "boot"}]}]}',
})


# Reply rules file: whole files, from ReplyRulesFileTest.

write("reply_rules_file", {
    "example": b"""{"wirelark": 1,
 "rules": [
   {"name": "pong",    "match": {"contains": "ping"},   "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus",  "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\\r\\n"}, "once": true},
   {"name": "off",     "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]}
""",
    "captures-on-any-byte": b'{"wirelark": 1, "rules": [{"name": "b", "match": {"regex": "^\\\\x01(.)(.)|(x)"}, '
                            b'"reply": {"form": "hex", "data": "81 $2 $1 $$ $0 $9 {crc32}"}}, '
                            b'{"name": "e", "match": {"equals": "\\u0001"}, "reply": {"form": "text", "data": "$1"}}]}',
    "bad-values": b'{"wirelark": 1, "rules": [{"name": "a", "match": {"hex_mask": "01 ?? 0G"}, '
                  b'"reply": {"form": "escapes", "data": "$x"}, "delay_ms": -1, "once": 1}]}',
    "not-json": b'{"wirelark": 1,\n "rules": [\n   {"name": "a" "match": {}}]}',
})


# Reply matcher: the pattern's length, the pattern, the datagram; from
# ReplyMatcherTest.

def pattern_and_datagram(pattern, datagram):
    return bytes([len(pattern)]) + pattern + datagram


write("reply_matcher", {
    "groups": pattern_and_datagram(b"^v([0-9]+)\\.([0-9]+)", b"v12.3\r"),
    "any-byte": pattern_and_datagram(b"\\x00(\\xFF+)\\x80", b"a\x00\xff\xff\x80b"),
    "utf-8": pattern_and_datagram("^(é+)[a-z]\\Q(é)\\E".encode(), "ééx(é)".encode()),
    "nested": pattern_and_datagram(b"^(a|aa)+$", b"a" * 200),
    "no-part": pattern_and_datagram(b"(a)|(b)(c)?", b"b"),
    "refused": pattern_and_datagram("[é])x(?=a)\\1".encode(), b"x"),
})


# Capture: the application name, then records (direction byte, time, source,
# destination, length word, pattern), from PcapngWriterTest's datagrams.

def endpoint(address, port):
    return bytes(address) + struct.pack(">H", port)


def datagram(time, inbound, source, destination, length, pattern=b""):
    # Lengths above 2048 are written relative to 4096 below the largest
    # payload, 65507 bytes, with the top three bits of the length word set.
    if length > 2048:
        word = 0xE000 | (length - (65507 - 4096))
    else:
        word = length
    return (bytes([1 if inbound else 0]) + struct.pack(">q", time) + endpoint(*source) + endpoint(*destination)
            + struct.pack(">H", word) + pattern)


def application(name):
    return bytes([len(name)]) + name


LOCAL = ([127, 0, 0, 1], 1000)

write("capture", {
    "hello-and-empty": application(b"Wirelark 1.0")
    + datagram(1700000000123456, True, ([192, 168, 1, 20], 40001), LOCAL, 5, b"Hello")
    + datagram(1700000000123457, False, LOCAL, ([10, 0, 0, 7], 65535), 0),
    "largest-and-too-large": application(b"W")
    + datagram(4102444800999999, False, LOCAL, ([127, 0, 0, 2], 40003), 65507, bytes(range(64)))
    + datagram(1, True, LOCAL, LOCAL, 65508, b"x"),
    "epoch-and-before": application(b"")
    + datagram(0, True, ([255, 255, 255, 255], 0), LOCAL, 3, b"\x00\xff\x80")
    + datagram(-1, True, LOCAL, LOCAL, 1, b"y"),
})

# Multicast groups as `listen --join` takes them.

write("multicast_group", {
    "any-source": b"239.1.2.3",
    "one-interface": b"239.1.2.3@eth1",
    "two-sources": b"232.1.1.1@all,source=10.0.0.2,source=10.0.0.3",
    "not-multicast": b"10.0.0.1@eth0,ttl=3",
})
