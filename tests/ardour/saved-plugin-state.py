#!/usr/bin/env python3
"""Checks what a saved Ardour session holds for the instrument on a track.

Usage: saved-plugin-state.py SESSION.ardour TRACK ATTRIBUTE=VALUE...
       saved-plugin-state.py --controls SESSION.ardour TRACK NAME=VALUE...
An ATTRIBUTE is a root attribute of the instrument's state ("factoryProgram") or a parameter id
("distmix"); numbers compare within 1e-6. Ardour keeps a VST3 plug-in's state as base64 in the
<chunk> of the track's vst3 processor: a VST3 header, then the component's stream, which begins
with the instrument's blob ("VC2!", a 32-bit length, the XML text).
With --controls, a NAME is a parameter's name as Ardour shows it ("Delay FB"), and the value is
that of Ardour's own control of it: the processor's <Controllable name="..." value="...">, which
Ardour writes from what it last heard from the plug-in, not from the plug-in's state; a NAME may
also be an attribute of the processor's <vst3> element ("last-preset-label",
"parameter-changed-since-last-preset": 1 where Ardour shows its preset as changed, "* 05 Distortion"),
compared as text where it is no number."""
import base64, struct, sys
import xml.etree.ElementTree as ET


def vst3_processor(session_file, track):
    for route in ET.parse(session_file).getroot().iter("Route"):
        if route.get("name") != track:
            continue
        for processor in route.iter("Processor"):
            if processor.get("type") == "vst3" and processor.find("vst3/chunk") is not None:
                return processor
    return None


def instrument_state(processor):
    data = base64.b64decode(processor.find("vst3/chunk").text)
    start = data.index(b"VC2!")
    (length,) = struct.unpack_from("<I", data, start + 4)
    return ET.fromstring(data[start + 8:start + 8 + length].decode("utf-8"))


def same(got, expected):
    try:
        return abs(float(got) - float(expected)) < 1e-6
    except ValueError:
        return got == expected


def main():
    controls = sys.argv[1] == "--controls"
    session_file, track, wanted = sys.argv[1 + controls], sys.argv[2 + controls], sys.argv[3 + controls:]
    processor = vst3_processor(session_file, track)
    if processor is None:
        print(f"FAIL {track}: no Quillmar in {session_file}")
        return 1
    if controls:
        what = "Ardour's control"
        values = {c.get("name"): c.get("value") for c in processor.findall("Controllable")}
        values.update(processor.find("vst3").attrib)
    else:
        what = "saved"
        state = instrument_state(processor)
        values = {p.get("id"): p.get("value") for p in state.iter("PARAM")}
        values.update(state.attrib)
    failures = 0
    for item in wanted:
        key, expected = item.rsplit("=", 1)
        got = values.get(key)
        ok = got is not None and same(got, expected)
        print(f"{'ok  ' if ok else 'FAIL'} {track}: {what} {key} = {got} (expected {expected})")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
