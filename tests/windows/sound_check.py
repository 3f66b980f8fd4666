#!/usr/bin/env python3
"""What a recording of Melodeck's sound holds, for the Wine sound tests.

  sound_check.py FILE [--raw]

FILE is a 16-bit stereo WAV file, or with --raw the 48 kHz 16-bit stereo
stream parec writes. Prints one line per note heard, "onset SECONDS pitch HZ
peak LEVEL": a note starts where the level of 5 ms windows rises above a
threshold after at least 50 ms below it; its pitch is found by
autocorrelation over 60 ms, 30 ms after the onset, between 80 and 500 Hz
(the shortest period that correlates nearly as well as the best one).
Prints "silent" when nothing rises above the threshold.
"""
import array
import math
import sys
import wave

THRESHOLD = 300  # of 32767: well above dither, well below a played note
WINDOW_S = 0.005
QUIET_S = 0.05


def read(path, raw):
    if raw:
        rate, channels = 48000, 2
        with open(path, "rb") as f:
            data = f.read()
    else:
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2:
                sys.exit(f"{path}: {8 * w.getsampwidth()}-bit samples, not 16")
            rate, channels = w.getframerate(), w.getnchannels()
            data = w.readframes(w.getnframes())
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    # The louder of the channels, frame by frame, as a mono signal.
    mono = [max(samples[i : i + channels], key=abs) for i in range(0, len(samples) - channels + 1, channels)]
    return rate, mono


def pitch(mono, rate, start):
    span = int(0.06 * rate)
    piece = mono[start : start + span]
    if len(piece) < span:
        return 0.0
    mean = sum(piece) / len(piece)
    piece = [v - mean for v in piece]
    half = span // 2
    lags = range(int(rate / 500), int(rate / 80) + 1)
    scores = [sum(piece[i] * piece[i + lag] for i in range(half)) for lag in lags]
    best = max(scores)
    if best <= 0:
        return 0.0
    # A periodic sound correlates as well at twice its period: the shortest
    # lag that peaks near the best is the period, not a multiple of it.
    for k in range(1, len(scores) - 1):
        if scores[k] >= 0.85 * best and scores[k] >= scores[k - 1] and scores[k] >= scores[k + 1]:
            return rate / lags[k]
    return rate / lags[scores.index(best)]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rate, mono = read(sys.argv[1], "--raw" in sys.argv[2:])
    window = max(1, int(WINDOW_S * rate))
    quiet_needed = int(QUIET_S / WINDOW_S)
    quiet = quiet_needed
    notes = []
    for w in range(len(mono) // window):
        part = mono[w * window : (w + 1) * window]
        level = math.sqrt(sum(v * v for v in part) / window)
        if level < THRESHOLD:
            quiet += 1
            continue
        if quiet >= quiet_needed:
            onset = w * window
            peak = max(abs(v) for v in mono[onset : onset + int(0.2 * rate)])
            notes.append((onset / rate, pitch(mono, rate, onset + int(0.03 * rate)), peak))
        quiet = 0
    if not notes:
        print("silent")
    for onset, hz, peak in notes:
        print(f"onset {onset:.4f} pitch {hz:.1f} peak {peak}")


if __name__ == "__main__":
    main()
