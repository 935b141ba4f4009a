#!/usr/bin/python3
"""The judging of a JACK take's two channels, fed synthetic takes: periods torn by the recorder in
late cycles pass when x-runs are reported, a wrong or silent channel fails whatever the x-runs."""
import math
import unittest

from channel_judging import PERIOD, judge_channels, reported_xruns

SAMPLE_RATE = 48000
PERIODS = 400


def tone(hz=66.3, gain=0.05, periods=PERIODS):
    return [gain * math.sin(2 * math.pi * hz * i / SAMPLE_RATE) for i in range(periods * PERIOD)]


def torn(channel, periods, out_1):
    """What the recorder keeps when the application's next cycle clears its ports while the period
    is being copied: out_1 is zero from frame 49 on, out_2 from frame 64 on."""
    channel = list(channel)
    for p in periods:
        start = p * PERIOD + (49 if out_1 else 64)
        channel[start:(p + 1) * PERIOD] = [0.0] * ((p + 1) * PERIOD - start)
    return channel


def altered(channel, first, end, change):
    """The channel with change applied to frames [first, end)."""
    return channel[:first] + [change(v) for v in channel[first:end]] + channel[end:]


class ChannelJudging(unittest.TestCase):
    def test_takes(self):
        sound = tone()
        few = [37, 180, 181]              # one torn period alone, two in a row
        many = list(range(10, 400, 13))   # 30 periods, 7.5 % of the take
        # A loaded run's take: 21 s with 60 x-runs, so up to 98 periods may be torn. Its faults
        # start at 10.24 s (period 960) and last 94 periods (1.0 s) or 19 (0.2 s), so every
        # period of a silent stretch is zero to its end while out_1 sounds.
        loaded = tone(periods=1969)
        fault, second, fifth = 960 * PERIOD, 94 * PERIOD, 19 * PERIOD
        cases = [
            # (what, out_1, out_2, x-runs, expected failure text or None)
            ("equal channels", sound, sound, 0, None),
            ("a few torn periods beside x-runs", torn(sound, few, True), torn(sound, few, False), 8, None),
            ("a few torn periods, out_2 cleared first", torn(sound, few, False), torn(sound, few, True), 8, None),
            ("a few torn periods without an x-run", torn(sound, few, True), torn(sound, few, False), 0,
             "differ in 3 of 400 periods (0.8 %) with 0 x-runs reported, from 0.39 s"),
            ("more torn periods than the x-runs explain", torn(sound, many, True), torn(sound, many, False), 3,
             "no more than 6 may differ"),
            ("a torn share above the limit, however many x-runs", torn(sound, many, True),
             torn(sound, many, False), 1288, "30 of 400 periods (7.5 %)"),
            ("three torn periods in a row", torn(sound, [180, 181, 182], True), torn(sound, [180, 181, 182], False),
             8, "3 periods in a row differ from 1.92 s (period 180)"),
            ("a run of zeros that ends within the period, in either channel",
             altered(sound, 180 * PERIOD + 300, 180 * PERIOD + 340, lambda v: 0.0),
             altered(sound, 37 * PERIOD + 226, 37 * PERIOD + 256, lambda v: 0.0), 8, None),
            # A dropout of one channel over two periods or less has the same shape as a tear.
            ("out_2 dropping out across two periods beside x-runs", sound,
             altered(sound, 37 * PERIOD + 400, 38 * PERIOD + 100, lambda v: 0.0), 8, None),
            ("out_2 dropping out across four periods", sound,
             altered(sound, 37 * PERIOD + 400, 40 * PERIOD + 100, lambda v: 0.0), 8,
             "4 periods in a row differ from 0.39 s (period 37)"),
            ("a run of zeros, then half level, within one period", sound,
             altered(altered(sound, 37 * PERIOD + 100, 37 * PERIOD + 150, lambda v: 0.0),
                     37 * PERIOD + 300, 37 * PERIOD + 400, lambda v: 0.5 * v), 8,
             "the first at 0.39 s (period 37): the channels differ at frame 300 with neither zero"),
            ("out_2 silent", sound, [0.0] * len(sound), 8, "out_2 silent throughout"),
            ("out_2 inverted", sound, [-v for v in sound], 1288, "400 of 400 periods (100.0 %)"),
            ("out_2 at another pitch", sound, tone(hz=70.0), 1288, "of 400 periods"),
            ("out_2 a frame late", sound, [0.0] + sound[:-1], 1288, "400 of 400 periods"),
            ("out_2 shorter", sound, sound[:-PERIOD], 0, "hold 204800 and 204288 frames"),
            ("out_2 silent for 1.0 s under load", loaded, altered(loaded, fault, fault + second, lambda v: 0.0), 60,
             "94 periods in a row differ from 10.24 s (period 960)"),
            ("out_2 inverted for 1.0 s under load", loaded, altered(loaded, fault, fault + second, lambda v: -v), 60,
             "94 of them not torn by the recorder, the first at 10.24 s (period 960): the channels differ at "
             "frame 0 with neither zero"),
            ("out_2 at half level for 1.0 s under load", loaded,
             altered(loaded, fault, fault + second, lambda v: 0.5 * v), 60,
             "94 of them not torn by the recorder"),
            ("out_2 silent for 0.2 s beside 10 x-runs", loaded, altered(loaded, fault, fault + fifth, lambda v: 0.0),
             10, "19 periods in a row differ from 10.24 s"),
        ]
        for what, left, right, xruns, expected in cases:
            with self.subTest(what):
                failures, _ = judge_channels(left, right, xruns, SAMPLE_RATE)
                if expected is None:
                    self.assertEqual(failures, [])
                else:
                    self.assertEqual(len(failures), 1, failures)
                    self.assertIn(expected, failures[0])

    def test_xruns_read_from_the_recorders_report(self):
        report = ["\x1b[31m>>> Recording to \"take.wav\".", "\x1b[0m\x1b[31mFinished.\x1b[0m",
                  ">>> jack_capture encountered 8 jack x-runs."]
        self.assertEqual(reported_xruns(report), 8)
        self.assertEqual(reported_xruns(report[:2]), 0)


if __name__ == "__main__":
    unittest.main()
