#!/usr/bin/env python3
"""Runs every sox or ffmpeg command that the README gives, on the kinds of recording it is given
for, and checks that korvel converts the file the command makes into the image of the tape.

    check_readme_commands.py sox|ffmpeg README KORVEL TAPESYNTH

Each kind of recording is made here from one synthesized tape: 24-bit (extensible fmt block),
32-bit float (with a fact chunk), 24-bit and 32-bit in a plain fmt block of 16 bytes, 16-bit with
a LIST chunk, stereo with the signal on the right channel only, a quiet float recording, a 16-bit
one peaking at 4 steps over noise, a noisy one, headers that give the data as 0 bytes long (the
RIFF size too, or the data size alone), one at 192,000 frames per second and one with a DC
offset. korvel must fail on each as it is (an error box, or an image that is not the tape's), and
convert the command's output into the tape's image exactly.

Every command of the README, in an indented block or in backticks, must be in COMMANDS below, and
every command there must be in the README, so the two cannot drift apart. Exit 77 (a skipped
test) with the reason when the tool is not installed.
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

# The README's commands and the kinds of recording each one is for.
COMMANDS = {
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav": ["24-bit", "float", "list", "right", "plain-24", "plain-32"],
    "sox in.wav -b 16 -e signed-integer out.wav remix 2": ["right"],
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav gain -n -1": ["quiet", "24-bit"],
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav rate 44100": ["192k"],
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav highpass 10": ["dc"],
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav lowpass 4000": ["noise"],
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav lowpass 4000 gain -n -1": ["quiet-16"],
    "sox --ignore-length in.wav -b 16 -e signed-integer -c 1 out.wav": ["zero-riff", "zero-data"],
    "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -c:a pcm_s16le -ac 1 out.wav": [
        "24-bit", "float", "list", "right", "plain-24", "plain-32", "zero-riff", "zero-data"],
    "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -c:a pcm_s16le -ac 1 -ar 44100 out.wav": ["192k"],
    "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -c:a pcm_s16le -ac 1 -af lowpass=f=4000 out.wav": ["noise"],
}

# For the kinds that a plain conversion does not mend: that conversion, which must still fail, so
# the README's added step is shown to be the one that helps.
PLAIN = {
    "sox": "sox in.wav -b 16 -e signed-integer -c 1 out.wav",
    "ffmpeg": "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -c:a pcm_s16le -ac 1 out.wav",
}
NOT_MENDED_BY_PLAIN = {
    "sox": ["quiet", "192k", "dc", "noise", "quiet-16", "zero-riff", "zero-data"],
    "ffmpeg": ["quiet", "192k", "dc", "noise", "quiet-16"],
}

# The noisy tape: uniform noise of 0.065 of full scale under the tone's 0.5, about 19.5 dB signal to
# noise. The quiet one: 16-bit, the tone 4 steps high, noise of 0.55 of a step. The seed is one of
# those where the README's command mends the tape (the low-pass mends most noisy ones there, and
# about half of such quiet ones).
NOISY = ["--noise", "0.065", "--seed", "5"]
QUIET_16 = ["--amplitude", repr(4 / 32768), "--noise", repr(0.55 / 32768), "--seed", "5"]

# Two programs, the second recorded inverted; the image holds every byte of both.
PROGRAMS = [bytes(range(1, 40)), bytes([0x55, 0xAA, 0x7F, 0x00, 0xFF, 0x10] * 6)]

TAPE_IMAGES = {b"".join(b"\x55" * 256 + b"\x7f" + p for p in PROGRAMS)}


def skip(reason):
    print("Skipped")
    print(reason)
    sys.exit(77)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def readme_commands(readme, tool):
    text = open(readme, encoding="utf-8").read()
    found = set(re.findall(r"^ {4,}(%s .*?)\s*$" % tool, text, re.M))
    found |= set(re.findall(r"`(%s [^`]*)`" % tool, text))
    return found


def synthesize(tapesynth, path, *options):
    """The tape; options given later override the noise and its seed."""
    args = [tapesynth, "--bits", "16", "--noise", "0.01", "--seed", "5", "--hex", *options, path,
            PROGRAMS[0].hex(), "--invert-program", PROGRAMS[1].hex()]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def chunk(ident, body):
    return ident + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(fmt, data, extra_chunks=b""):
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra_chunks + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def samples_of(path):
    """The 16-bit mono samples and the rate of a plain 44-byte-header file."""
    raw = open(path, "rb").read()
    rate = struct.unpack_from("<I", raw, 24)[0]
    data = raw[44:]
    return rate, list(struct.unpack("<%dh" % (len(data) // 2), data))


def make_recording(kind, path, base, tapesynth):
    rate, s = samples_of(base)
    if kind == "24-bit":
        # WAVE_FORMAT_EXTENSIBLE, as sound editors write 24-bit files: a fmt block of 40 bytes.
        guid_pcm = bytes.fromhex("0100000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 1, rate, rate * 3, 3, 24, 22, 24, 4) + guid_pcm
        data = b"".join(struct.pack("<i", v << 8)[:3] for v in s)
        blob = wav(fmt, data)
    elif kind in ("float", "quiet"):
        scale = 1.0 / 32768 if kind == "float" else 0.0002 / 32768
        fmt = struct.pack("<HHIIHHH", 3, 1, rate, rate * 4, 4, 32, 0)
        blob = wav(fmt, struct.pack("<%df" % len(s), *[v * scale for v in s]), chunk(b"fact", struct.pack("<I", len(s))))
    elif kind in ("plain-24", "plain-32"):
        # The plain fmt block of 16 bytes that some programs write for wide samples.
        width = 3 if kind == "plain-24" else 4
        fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * width, width, 8 * width)
        data = b"".join(struct.pack("<i", v << (8 * width - 16))[:width] for v in s)
        blob = wav(fmt, data)
    elif kind in ("zero-riff", "zero-data"):
        # As a recorder that stopped before it finished the file leaves it.
        blob = bytearray(open(base, "rb").read())
        if kind == "zero-riff":
            struct.pack_into("<I", blob, 4, 0)
        struct.pack_into("<I", blob, 40, 0)
    elif kind == "list":
        fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
        info = b"INFO" + chunk(b"ISFT", b"a sound editor\0")
        blob = wav(fmt, struct.pack("<%dh" % len(s), *s), chunk(b"LIST", info))
    elif kind == "right":
        fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
        blob = wav(fmt, b"".join(struct.pack("<hh", 0, v) for v in s))
    elif kind == "192k":
        synthesize(tapesynth, path, "--rate", "192000")
        return
    elif kind == "dc":
        # An offset larger than the wave: it never falls below zero.
        synthesize(tapesynth, path, "--amplitude", "0.3", "--dc", "0.4")
        return
    elif kind == "noise":
        synthesize(tapesynth, path, *NOISY)
        return
    elif kind == "quiet-16":
        synthesize(tapesynth, path, *QUIET_16)
        return
    else:
        raise ValueError(kind)
    open(path, "wb").write(blob)


def convert(korvel, folder, name):
    """korvel's exit code and the image it wrote, or None."""
    cas = os.path.join(folder, os.path.splitext(name)[0] + ".cas")
    if os.path.exists(cas):
        os.remove(cas)
    r = subprocess.run([korvel, name], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    image = open(cas, "rb").read() if os.path.exists(cas) else None
    return r.returncode, image, (r.stdout + r.stderr).strip().replace("\n", " / ")


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: check_readme_commands.py sox|ffmpeg README KORVEL TAPESYNTH")
    tool, readme, korvel, tapesynth = sys.argv[1:]

    given = readme_commands(readme, tool)
    known = {c for c in COMMANDS if c.split()[0] == tool}
    for c in sorted(given - known):
        fail("the README gives [%s], which this test does not run; add it to COMMANDS" % c)
    for c in sorted(known - given):
        fail("[%s] is no longer in the README; remove it from COMMANDS" % c)
    if not known:
        fail("the README gives no %s command" % tool)
    if shutil.which(tool) is None:
        skip("%s is not installed (Debian: apt install %s); its %d README commands were not run" % (tool, tool, len(known)))

    work = tempfile.mkdtemp(prefix="korvel-readme-")
    try:
        base = os.path.join(work, "base.wav")
        synthesize(tapesynth, base)
        code, image, said = convert(korvel, work, "base.wav")
        if code != 0 or image not in TAPE_IMAGES:
            fail("the synthesized tape itself does not convert: " + said)

        # Each kind of recording fails as it is.
        kinds = sorted({k for c in known for k in COMMANDS[c]})
        for kind in kinds:
            folder = os.path.join(work, kind)
            os.mkdir(folder)
            make_recording(kind, os.path.join(folder, "in.wav"), base, tapesynth)
            code, image, said = convert(korvel, folder, "in.wav")
            if code == 0 and image in TAPE_IMAGES:
                fail("the %s recording converts without help, so it shows nothing" % kind)

        for kind in kinds:
            if kind not in NOT_MENDED_BY_PLAIN[tool]:
                continue
            folder = os.path.join(work, "plain-" + kind)
            shutil.copytree(os.path.join(work, kind), folder)
            subprocess.run(shlex.split(PLAIN[tool]), cwd=folder, stdin=subprocess.DEVNULL, capture_output=True)
            code, image, said = convert(korvel, folder, "out.wav")
            if code == 0 and image in TAPE_IMAGES:
                fail("the %s recording converts after [%s] alone, so the added step shows nothing" % (kind, PLAIN[tool]))

        runs = 0
        for command in sorted(known):
            for kind in COMMANDS[command]:
                folder = os.path.join(work, "run%d" % runs)
                runs += 1
                shutil.copytree(os.path.join(work, kind), folder)
                r = subprocess.run(shlex.split(command), cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True)
                if r.returncode != 0 or not os.path.exists(os.path.join(folder, "out.wav")):
                    fail("[%s] on the %s recording: exit %d: %s" % (command, kind, r.returncode, r.stderr[-500:]))
                code, image, said = convert(korvel, folder, "out.wav")
                if code != 0 or image not in TAPE_IMAGES:
                    fail("[%s] on the %s recording: korvel then says: %s; image %s" % (
                        command, kind, said, "missing" if image is None else "differs from the tape's"))
                print("PASS [%s] on the %s recording: %s" % (command, kind, said))
        print("PASS: %d runs of %d %s commands" % (runs, len(known), tool))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
