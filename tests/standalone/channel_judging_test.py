#!/usr/bin/python3
"""The judging of a JACK take's two channels, fed synthetic takes: periods torn by the recorder in
late cycles pass when x-runs are reported, a wrong or silent channel fails whatever the x-runs."""
import math
import unittest

from channel_judging import PERIOD, judge_channels, reported_xruns

SAMPLE_RATE = 48000
PERIODS = 400


def tone(hz=66.3, gain=0.05):
    return [gain * math.sin(2 * math.pi * hz * i / SAMPLE_RATE) for i in range(PERIODS * PERIOD)]


def torn(channel, periods, out_1):
    """What the recorder keeps when the application's next cycle clears its ports while the period
    is being copied: out_1 is zero from frame 49 on, out_2 from frame 64 on."""
    channel = list(channel)
    for p in periods:
        start = p * PERIOD + (49 if out_1 else 64)
        channel[start:(p + 1) * PERIOD] = [0.0] * ((p + 1) * PERIOD - start)
    return channel


class ChannelJudging(unittest.TestCase):
    def test_takes(self):
        sound = tone()
        few = [37, 180, 181]
        many = list(range(10, 400, 13))   # 30 periods, 7.5 % of the take
        cases = [
            # (what, out_1, out_2, x-runs, expected failure text or None)
            ("equal channels", sound, sound, 0, None),
            ("a few torn periods beside x-runs", torn(sound, few, True), torn(sound, few, False), 8, None),
            ("a few torn periods without an x-run", torn(sound, few, True), torn(sound, few, False), 0,
             "differ in 3 of 400 periods (0.8 %) with 0 x-runs reported, from 0.39 s"),
            ("more torn periods than the x-runs explain", torn(sound, many, True), torn(sound, many, False), 3,
             "no more than 6 may differ"),
            ("a torn share above the limit, however many x-runs", torn(sound, many, True),
             torn(sound, many, False), 1288, "30 of 400 periods (7.5 %)"),
            ("out_2 silent", sound, [0.0] * len(sound), 8, "out_2 silent throughout"),
            ("out_2 inverted", sound, [-v for v in sound], 1288, "400 of 400 periods (100.0 %)"),
            ("out_2 at another pitch", sound, tone(hz=70.0), 1288, "of 400 periods"),
            ("out_2 a frame late", sound, [0.0] + sound[:-1], 1288, "400 of 400 periods"),
            ("out_2 shorter", sound, sound[:-PERIOD], 0, "hold 204800 and 204288 frames"),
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
