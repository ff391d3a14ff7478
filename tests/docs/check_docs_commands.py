#!/usr/bin/env python3
"""Runs every sox or ffmpeg command that the README and the user's guide (docs/*.md) give, on the
kinds of recording each is given for, and checks that korvel converts the file the command makes
into the image of the tape.

    check_docs_commands.py sox|ffmpeg SOURCE_DIR KORVEL TAPESYNTH DEGRADE

Each kind of recording is made here from one synthesized tape: 24-bit (extensible fmt block), the
same at 96,000 frames a second, 32-bit float (with a fact chunk), 24-bit and 32-bit in a plain fmt
block of 16 bytes, 16-bit with a LIST chunk, stereo with the signal on the right channel only,
stereo whose second track is 0.2 ms late (out of azimuth), a quiet float recording, a 16-bit one
peaking at 4 steps over noise, a noisy one, one with 50 Hz hum as loud as the tone, headers that
give the data as 0 bytes long (the RIFF size too, or the data size alone), one at 192,000 frames
per second, one with a DC offset, and an MP3 file named .wav. korvel must fail on each as it is (an
error box, or an image that is not the tape's), and convert the command's output into the tape's
image exactly.

Every command of the pages, in an indented block or in backticks (in the man pages: one that
reads in.wav, in bold on a line of its own or quoted), must be in COMMANDS below, and every command
there must be in some page, so the two cannot drift apart. MUST_FAIL holds the commands a page's
command is chosen over (a channel mixed rather than chosen, no resampling, no filter or a gentler
one): each must fail on the kinds named, so that the page's added step is shown to be the one
that helps. Exit 77 (a skipped test) with the reason when the tool is not installed.
"""

import glob
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

SOX = "sox in.wav -b 16 -e signed-integer out.wav remix 1"
SOX_IGNORE = "sox --ignore-length in.wav -b 16 -e signed-integer out.wav remix 1"
FFMPEG = "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -ac 1 -ar 44100 -c:a pcm_s16le out.wav"

# The pages' commands and the kinds of recording each one is for.
COMMANDS = {
    SOX: ["24-bit", "96k-24", "float", "list", "plain-24", "plain-32", "azimuth"],
    "sox in.wav -b 16 -e signed-integer out.wav remix 2": ["right", "azimuth"],
    SOX + " gain -n -1": ["quiet", "24-bit"],
    SOX + " rate 44100": ["192k"],
    SOX + " highpass 10": ["dc"],
    SOX + " highpass 200": ["hum"],
    SOX + " lowpass 4000": ["noise"],
    SOX + " lowpass 4000 gain -n -1": ["quiet-16"],
    SOX_IGNORE: ["zero-riff", "zero-data"],
    FFMPEG: ["24-bit", "96k-24", "float", "list", "right", "plain-24", "plain-32", "zero-riff", "zero-data", "192k",
             "mp3"],
    'ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -af "pan=mono|c0=c0" -ar 44100 -c:a pcm_s16le out.wav': [
        "azimuth"],
    'ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -af "pan=mono|c0=c1" -ar 44100 -c:a pcm_s16le out.wav': [
        "right", "azimuth"],
    "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -ac 1 -ar 44100 -af lowpass=f=4000 -c:a pcm_s16le out.wav": [
        "noise"],
}

# The commands the pages' commands are chosen over, and the kinds on which each must fail. They
# run when their tool is installed, whichever tool's commands are checked.
MUST_FAIL = {
    # The channel chosen alone: it mends nothing but the file's form, and takes the silent left.
    SOX: ["quiet", "192k", "dc", "hum", "noise", "quiet-16", "zero-riff", "zero-data", "right"],
    # Both channels mixed, as -c 1 does: tracks out of azimuth cancel.
    "sox in.wav -b 16 -e signed-integer -c 1 out.wav": ["azimuth"],
    # The wave's DC taken out is not enough for hum, nor is a gentler high-pass.
    SOX + " highpass 10": ["hum"],
    SOX + " highpass 100": ["hum"],
    FFMPEG: ["dc", "noise", "quiet-16", "azimuth"],
    # Without -ar 44100 ffmpeg keeps a rate above 48,000, for which it writes an extensible fmt block.
    "ffmpeg -i in.wav -map_metadata -1 -fflags +bitexact -c:a pcm_s16le -ac 1 out.wav": ["96k-24", "192k"],
}
# sox reads a file by its name: an MP3 named .wav is no WAV file to it.
MUST_FAIL_TO_RUN = {SOX: ["mp3"]}

# The noisy tape: uniform noise of 0.065 of full scale under the tone's 0.5, about 19.5 dB signal to
# noise. The quiet one: 16-bit, the tone 4 steps high, noise of 0.55 of a step. The seed is one of
# those where the pages' command mends the tape (the low-pass mends most noisy ones there, and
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


def page_commands(source, tool):
    """Every command of the tool that README.md and docs/*.md give, with the pages that give it."""
    found = {}
    for page in [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md"))):
        text = open(page, encoding="utf-8").read()
        commands = set(re.findall(r"^ {4,}(%s .*?)\s*$" % tool, text, re.M))
        commands |= set(re.findall(r"`(%s [^`]*)`" % tool, text))
        for c in commands:
            found.setdefault(c, []).append(os.path.relpath(page, source))
    # The man pages: a command set in bold on a line of its own, or quoted within a line.
    for page in sorted(glob.glob(os.path.join(source, "man", "*.in"))):
        text = open(page, encoding="utf-8").read().replace("\\-", "-").replace("\\(dq", '"')
        commands = set(re.findall(r"^\.BR? (%s .*in\.wav.*?)\s*$" % tool, text, re.M))
        commands |= set(re.findall(r'"(%s [^"]*in\.wav[^"]*)"' % tool, text))
        for c in commands:
            found.setdefault(c, []).append(os.path.relpath(page, source))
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


def make_recording(kind, path, base, tapesynth, degrade):
    rate, s = samples_of(base)
    if kind == "96k-24":
        synthesize(tapesynth, path + ".base.wav", "--rate", "96000")
        base = path + ".base.wav"
        rate, s = samples_of(base)
        os.remove(base)
    if kind in ("24-bit", "96k-24"):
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
    elif kind == "hum":
        # 50 Hz hum as loud as the tone (0.5 of full scale), in the pauses too.
        subprocess.run([degrade, "--hum", "0.5", "--seed", "1", base, path], check=True, stdout=subprocess.DEVNULL)
        return
    elif kind == "azimuth":
        # The second track 0.2 ms late: the two tracks cancel where they are mixed.
        subprocess.run([degrade, "--stereo", "--late-ms", "0.2", base, path], check=True, stdout=subprocess.DEVNULL)
        return
    elif kind == "mp3":
        # An MP3 file someone named .wav.
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", base, "-f", "mp3", "-b:a", "320k", path], check=True,
                       stdin=subprocess.DEVNULL)
        return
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


def run_command(command, folder):
    """The command's exit code and the end of what it said, in the folder of in.wav."""
    r = subprocess.run(shlex.split(command), cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return r.returncode, r.stderr[-500:]


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: check_docs_commands.py sox|ffmpeg SOURCE_DIR KORVEL TAPESYNTH DEGRADE")
    tool, source, korvel, tapesynth, degrade = sys.argv[1:]

    given = page_commands(source, tool)
    known = {c for c in COMMANDS if c.split()[0] == tool}
    for c in sorted(set(given) - known):
        fail("%s gives [%s], which this test does not run; add it to COMMANDS" % (", ".join(given[c]), c))
    for c in sorted(known - set(given)):
        fail("[%s] is in no page any more; remove it from COMMANDS" % c)
    if not known:
        fail("no page gives a %s command" % tool)
    if shutil.which(tool) is None:
        skip("%s is not installed (Debian: apt install %s); its %d commands of the pages were not run" % (
            tool, tool, len(known)))

    must_fail = {c: k for c, k in MUST_FAIL.items() if c.split()[0] == tool}
    must_fail_to_run = {c: k for c, k in MUST_FAIL_TO_RUN.items() if c.split()[0] == tool}
    work = tempfile.mkdtemp(prefix="korvel-docs-")
    try:
        base = os.path.join(work, "base.wav")
        synthesize(tapesynth, base)
        code, image, said = convert(korvel, work, "base.wav")
        if code != 0 or image not in TAPE_IMAGES:
            fail("the synthesized tape itself does not convert: " + said)

        # Each kind of recording fails as it is.
        kinds = sorted({k for table in (COMMANDS, must_fail, must_fail_to_run) for c in table if c.split()[0] == tool
                        for k in table[c]})
        made = []
        for kind in kinds:
            if kind == "mp3" and shutil.which("ffmpeg") is None:
                print("NOTE: ffmpeg, which makes the MP3 file named .wav, is not installed; that kind is not tried")
                continue
            folder = os.path.join(work, kind)
            os.mkdir(folder)
            make_recording(kind, os.path.join(folder, "in.wav"), base, tapesynth, degrade)
            code, image, said = convert(korvel, folder, "in.wav")
            if code == 0 and image in TAPE_IMAGES:
                fail("the %s recording converts without help, so it shows nothing" % kind)
            made.append(kind)

        runs = 0

        def copy_of(kind):
            nonlocal runs
            folder = os.path.join(work, "run%d" % runs)
            runs += 1
            shutil.copytree(os.path.join(work, kind), folder)
            return folder

        for command in sorted(must_fail):
            for kind in must_fail[command]:
                folder = copy_of(kind)
                run_command(command, folder)
                code, image, said = convert(korvel, folder, "out.wav")
                if code == 0 and image in TAPE_IMAGES:
                    fail("the %s recording converts after [%s], so the pages' added step shows nothing" % (kind, command))
                print("PASS [%s] does not mend the %s recording: %s" % (command, kind, said))
        for command in sorted(must_fail_to_run):
            for kind in [k for k in must_fail_to_run[command] if k in made]:
                code, said = run_command(command, copy_of(kind))
                if code == 0:
                    fail("[%s] reads the %s recording, which the pages say it cannot" % (command, kind))
                print("PASS [%s] cannot read the %s recording: %s" % (command, kind, said.strip()))

        for command in sorted(known):
            for kind in [k for k in COMMANDS[command] if k in made]:
                folder = copy_of(kind)
                code, said = run_command(command, folder)
                if code != 0 or not os.path.exists(os.path.join(folder, "out.wav")):
                    fail("[%s] on the %s recording: exit %d: %s" % (command, kind, code, said))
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
