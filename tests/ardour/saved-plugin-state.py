#!/usr/bin/env python3
"""Checks the instrument's own state inside a saved Ardour session.

Usage: saved-plugin-state.py SESSION.ardour TRACK ATTRIBUTE=VALUE...
An ATTRIBUTE is a root attribute of the instrument's state ("factoryProgram") or a parameter id
("distmix"); numbers compare within 1e-6. Ardour keeps a VST3 plug-in's state as base64 in the
<chunk> of the track's vst3 processor: a VST3 header, then the component's stream, which begins
with the instrument's blob ("VC2!", a 32-bit length, the XML text)."""
import base64, struct, sys
import xml.etree.ElementTree as ET


def instrument_state(session_file, track):
    for route in ET.parse(session_file).getroot().iter("Route"):
        if route.get("name") != track:
            continue
        for processor in route.iter("Processor"):
            chunk = processor.find("vst3/chunk") if processor.get("type") == "vst3" else None
            if chunk is not None:
                data = base64.b64decode(chunk.text)
                start = data.index(b"VC2!")
                (length,) = struct.unpack_from("<I", data, start + 4)
                return ET.fromstring(data[start + 8:start + 8 + length].decode("utf-8"))
    return None


def main():
    session_file, track, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    state = instrument_state(session_file, track)
    if state is None:
        print(f"FAIL {track}: no Quillmar state in {session_file}")
        return 1
    values = {p.get("id"): p.get("value") for p in state.iter("PARAM")}
    failures = 0
    for item in wanted:
        key, expected = item.split("=")
        got = state.get(key, values.get(key))
        ok = got is not None and abs(float(got) - float(expected)) < 1e-6
        print(f"{'ok  ' if ok else 'FAIL'} {track}: saved {key} = {got} (expected {expected})")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
