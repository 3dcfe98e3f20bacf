#!/usr/bin/env python3
"""Writes Rundle's two looped alarm sounds as PCM WAVE files (22050 Hz,
16-bit mono): BEEP1, 1000 Hz for 150 ms then 150 ms of silence; BEEP2,
500 Hz for 400 ms then 400 ms of silence.
Usage: make-beeps.py BEEP1.wav BEEP2.wav"""
import math
import struct
import sys
import wave

RATE = 22050


def beep(path, freq, on_ms, off_ms):
    on = RATE * on_ms // 1000
    off = RATE * off_ms // 1000
    fade = RATE // 200  # 5 ms in and out, so that the tone does not click
    frames = bytearray()
    for i in range(on):
        gain = min(1.0, i / fade, (on - 1 - i) / fade)
        frames += struct.pack("<h", int(0.4 * 32767 * gain * math.sin(2 * math.pi * freq * i / RATE)))
    frames += b"\0\0" * off
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


beep(sys.argv[1], 1000, 150, 150)
beep(sys.argv[2], 500, 400, 400)
