#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the protocol's known byte
vectors: the worked request packet, request bodies, response bodies and replies built
around them. Run it again after changing a vector; the seeds are checked in.

For onmessage it writes the seeds that choose when the plug-in's tasks run (before a
later message, after Release); the seeds of that folder with one message per served id
were written by hand and are left as they are.

The ids of the host messages and the back-end functions' servants, names and type names
come from the catalogue, as the program fuzz_catalogue_rows prints them (fuzz/catalogue_rows.cpp,
built with the fuzz targets):
    cmake --preset fuzz && cmake --build --preset fuzz
    python3 fuzz/make_seeds.py [--catalogue build-fuzz/fuzz/bin/fuzz_catalogue_rows]
The reply bodies below are the calls' in the catalogue's order; a call added after them
gets no seed of its own."""
import argparse
import json
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def h(text):
    return bytes.fromhex(text)


def head(kind, tag):
    return bytes([(tag << 4) | kind]) if tag < 15 else bytes([0xF0 | kind, tag])


def integer(value, tag):
    if value == 0:
        return head(12, tag)
    if -128 <= value <= 127:
        return head(0, tag) + struct.pack(">b", value)
    if -32768 <= value <= 32767:
        return head(1, tag) + struct.pack(">h", value)
    if -2**31 <= value < 2**31:
        return head(2, tag) + struct.pack(">i", value)
    return head(3, tag) + struct.pack(">q", value)


def string(value, tag):
    data = value.encode() if isinstance(value, str) else value
    if len(data) < 256:
        return head(6, tag) + bytes([len(data)]) + data
    return head(7, tag) + struct.pack(">I", len(data)) + data


def byte_list(data, tag):
    return head(13, tag) + b"\x00" + integer(len(data), 0) + data


def struct_field(body, tag):
    return head(10, tag) + body + b"\x0b"


def string_map(entries, tag, value_writer):
    out = head(8, tag) + integer(len(entries), 0)
    for key in sorted(entries):
        out += string(key, 0) + value_writer(entries[key], 1)
    return out


def packet(table, version=2, servant="s", function="f"):
    header = (integer(version, 1) + integer(0, 2) + integer(0, 3) + integer(0, 4) + string(servant, 5) +
              string(function, 6) + byte_list(table, 7) + integer(0, 8) + head(8, 9) + integer(0, 0) +
              head(8, 10) + integer(0, 0))
    return struct.pack(">I", len(header) + 4) + header


def reply(type_name, body, code=0):
    entries = {"": {"int32": integer(code, 0)}, "tRsp": {type_name: struct_field(body, 0)}}
    table = string_map(entries, 0, lambda inner, tag: string_map(inner, tag, byte_list))
    return packet(table)


REQUEST_HEAD = h("0A 0A 0C 16 00 26 00 36 00 46 00 5C 0B 16 00 0B")
STREAM = h("06 04 5A 45 4C 4B 56 01 6E 66 01 75 76 03 66 6C 76 86 01 71 E1 01 2C F9 18 00 01 06 01 7A")
LIVING_RSP = (integer(1, 0) + struct_field(integer(1000, 0) + h("59 00 01") + struct_field(STREAM, 0) +
                                            integer(2**33 + 1, 7) + h("F9 11 00 01") + struct_field(string("e", 0), 0) +
                                            h("F2 18 5F 5E 10 00"), 1) + struct_field(string("x", 5), 2))
PLAYBACK_RSP = string("http://r/x.m3u8", 0) + integer(1700000000, 1) + integer(1700003600, 2) + h("41 02 D0 51 05 00")
HEAT_RSP = (struct_field(struct_field(string("", 1), 0) + integer(0, 1) + string("ok", 2), 0) + integer(5, 1) +
            h("29 00 02") + struct_field(integer(0, 0) + integer(30, 1) + integer(7, 2), 0) +
            struct_field(integer(30, 0) + integer(60, 1) + integer(70, 2), 0))
HIGHLIGHT_ITEM = (integer(3, 0) + integer(99, 1) + string("v", 2) + string("t", 3) + string("c", 4) + string("15", 5) +
                  integer(480, 6) + integer(360, 7) + integer(1500, 8) + string("e", 9) + string("h", 10) + integer(4, 11))
HIGHLIGHT_RSP = (struct_field(struct_field(string("", 1), 0) + integer(0, 1), 0) + integer(1000, 1) +
                 string("\u5f39", 2) + integer(7, 3) + h("49 00 01") + struct_field(HIGHLIGHT_ITEM, 0))
EXPAND = h("09 00 02 0A 00 01 11 00 A0 0B 0A 00 02 11 00 DC 0B")

# The reply bodies of the calls, in the catalogue's order of kServiceCalls: the living info,
# the playback, the heat curve and the highlights.
BODIES = [LIVING_RSP, PLAYBACK_RSP, HEAT_RSP, HIGHLIGHT_RSP]
LIVING, HIGHLIGHTS = 0, 3

WORKED_PACKET = h("00 00 00 2F 10 02 2C 3C 4C 56 01 73 66 01 66 7D 00 00 17 08 00 01 06 04 74 52 65 71 18 00 01 06 01"
                  " 54 1D 00 00 04 0A 00 01 0B 8C 98 0C A8 0C")
LIVING_REQ = h("0A 01 03 E8 16 00 26 00 36 00 46 00 5C 66 00 0B 1C 2C 31 03 E8 46 00 56 00 6C 7C")
PLAYBACK_REQ = h("00 42 11 03 E8 2C 30 64 41 00 C8 5C 66 00 76 00")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


RUN_QUEUED_FIRST = 4  # message flag: the tasks queued so far run before this message
TASKS_AFTER_RELEASE = 0x80  # byte 0: what is still queued at the end runs after Release
WINDOW = b'{"start_time":1700000000,"end_time":1700003600}'


def onmessage_input(message_index, plans, messages, tasks_after_release=False):
    """plans: reply bodies, each wrapped as its request's reply; messages: (id, flags, text)."""
    out = bytes([len(plans) | (TASKS_AFTER_RELEASE if tasks_after_release else 0)])
    for body in plans:
        out += bytes([2, len(body)]) + body
    for message_id, flags, text in messages:
        out += bytes([message_index[message_id], flags, len(text)]) + text
    return out


def read_catalogue(program):
    return json.loads(subprocess.run([program], check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--catalogue", default=os.path.join(HERE, "..", "build-fuzz", "fuzz", "bin",
                                                            "fuzz_catalogue_rows"),
                        help="the program that prints the catalogue's rows (default: %(default)s)")
    rows = read_catalogue(parser.parse_args().catalogue)
    calls = rows["calls"]
    # onmessage: the target's selector takes the served messages first, in the catalogue's order.
    message_index = {message["id"]: index for index, message in enumerate(rows["messages"])}
    responses = [(call["response"], body) for call, body in zip(calls, BODIES)]
    living, highlight = calls[LIVING], calls[HIGHLIGHTS]["response"]

    # fuzz_jce_messages: selector (message index, +0x80 to read as a struct field), then bytes.
    # The payload of the pushes follows the calls' structs in the target's selector.
    bodies = [body for _, body in responses] + [None] * (len(calls) - len(responses)) + [EXPAND]
    for index, body in enumerate(bodies):
        if body is None:
            continue
        write("fuzz_jce_messages", "body%d" % index, bytes([index]) + body)
        write("fuzz_jce_messages", "field%d" % index, bytes([0x80 | index]) + struct_field(body, 0))
    write("fuzz_jce_messages", "start_time", bytes([0]) + h("1A F2 18 5F 5E 10 00 0B"))
    write("fuzz_jce_messages", "request_head", bytes([2]) + REQUEST_HEAD)
    write("fuzz_jce_messages", "living_req", bytes([0]) + LIVING_REQ)
    write("fuzz_jce_messages", "playback_req", bytes([1]) + PLAYBACK_REQ)

    # fuzz_tup_packet and fuzz_service_call: selector, then a whole packet.
    for index, (type_name, body) in enumerate(responses):
        data = reply(type_name, body, code=-3 if index == 2 else 0)
        write("fuzz_tup_packet", "reply%d" % index, bytes([index << 1]) + data)
        write("fuzz_service_call", "reply%d" % index, bytes([index]) + data)
        write("fuzz_service_call", "unknown%d" % index, bytes([index]) + reply("?", body))
    write("fuzz_tup_packet", "worked", bytes([0]) + WORKED_PACKET)
    write("fuzz_tup_packet", "living_req", bytes([0]) + packet(
        string_map({"tReq": {living["request"]: struct_field(LIVING_REQ, 0)}}, 0,
                   lambda inner, tag: string_map(inner, tag, byte_list)), servant=living["servant"],
        function=living["function"]))
    v3 = string_map({"": integer(0, 0), "tRsp": struct_field(PLAYBACK_RSP, 0)}, 0, byte_list)
    write("fuzz_tup_packet", "version3", bytes([1 | (1 << 1)]) + packet(v3, version=3))
    write("fuzz_service_call", "worked", bytes([0]) + WORKED_PACKET)
    # Hostile replies: a broken second field with tag 1 the next searches must not read
    # into, a skipped field nesting past the limit, and a stream list declaring a
    # million lines that are not there.
    write("fuzz_service_call", "broken_field", bytes([3]) + reply(highlight, h("11 03 E8 1A 0E 30 07 0B 30 09")))
    deep = integer(1000, 1) + head(10, 1) + b"\x0a" * 99 + b"\x0b" * 100 + string("good", 2)
    write("fuzz_service_call", "deep_field", bytes([3]) + reply(highlight, struct_field(b"", 0) + deep))
    declared = struct_field(head(9, 5) + integer(1000000, 0) + struct_field(STREAM, 0) + integer(1, 7), 1)
    write("fuzz_service_call", "declared_count", bytes([0]) + reply(living["response"], declared))
    # The header's byte list sent as a List of Char: the one form read by copy.
    table = string_map({"": {"int32": integer(0, 0)}, "tRsp": {highlight: struct_field(HIGHLIGHT_RSP, 0)}}, 0,
                       lambda inner, tag: string_map(inner, tag, byte_list))
    header = (integer(2, 1) + integer(0, 4) + string("s", 5) + string("f", 6) + head(9, 7) + integer(len(table), 0) +
              b"".join(integer(struct.unpack(">b", bytes([b]))[0], 0) for b in table))
    write("fuzz_service_call", "list_buffer", bytes([3]) + struct.pack(">I", len(header) + 4) + header)

    # onmessage: a push between two highlight requests, the first answered before it; a
    # living-info task run before the next message and a heat-curve task left for after
    # Release; the two aggregates, the second one's requests never sent.
    soaring = head(9, 0) + integer(1, 0) + struct_field(integer(1, 0) + integer(1700000160, 1), 0)
    write("onmessage", "push_between", onmessage_input(message_index,
        [HIGHLIGHT_RSP], [(36, 0, WINDOW), (15047, RUN_QUEUED_FIRST, soaring), (36, 0, WINDOW)]))
    heat = b'{"start_time":1700000000,"end_time":1700003600,"interval":30}'
    write("onmessage", "released_first", onmessage_input(message_index,
        [LIVING_RSP], [(37, 0, b""), (35, RUN_QUEUED_FIRST, heat)], tasks_after_release=True))
    all_info = b'{"material_id":"m1","type":1,"seek_time_stamp":5,"req_end_time":1700003600}'
    update = b'{"material_id":"m1","req_start_time":1700000000,"req_end_time":1700003600}'
    write("onmessage", "aggregates_split", onmessage_input(message_index,
        [LIVING_RSP, PLAYBACK_RSP, HEAT_RSP, HIGHLIGHT_RSP], [(38, 0, all_info), (39, RUN_QUEUED_FIRST, update)],
        tasks_after_release=True))

    # fuzz_json_writer: the kind of value, then the record maker's bytes. Every kind gets
    # a walk through all byte values (every string piece, number edge and list length)
    # and a stride through them that mixes the pieces differently.
    for kind in range(10):
        write("fuzz_json_writer", "walk%d" % kind, bytes([kind]) + bytes(range(256)) * 2)
        write("fuzz_json_writer", "stride%d" % kind, bytes([kind]) + bytes((i * 37 + 11) % 256 for i in range(600)))


if __name__ == "__main__":
    main()
