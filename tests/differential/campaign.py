#!/usr/bin/env python3
"""Differential fault campaign for Corvane (not run by CTest).

Draws random read sets, writes each in several forms (plain, gzip -1/-6/-9,
pigz, igzip, bgzip, a named pipe, bash process substitution, FASTA), runs
build/Corvane on them at several -t and holds every run to the -t 1 run on
the plain file: exit status, standard output and error (file names replaced
by NAME), the results file, the .histo files and, with --binary, the sketch
and sample files. F1 is held to a count made here, and on inputs small
enough for the sample to hold every k-mer, the .histo files to an exact
spectrum counted here. Damaged inputs (cut or flipped bytes) are held to
their own -t 1 run. Shards written with --binary are joined and held to the
single run.

Run from the repository (under taskset, as benchmarks use other cores):
  taskset -c 8-14 python3 tests/differential/campaign.py --minutes 60 \
      --seed 1 --keep /tmp/campaign-failures [--kinds small,large,damaged,join,bam]
Each failure prints its case seed; --only SEED --kind KIND runs one again.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORVANE = os.path.join(ROOT, "build", "Corvane")
JOIN = os.path.join(ROOT, "build", "CorvaneJoin")
THREADS = [2, 3, 4, 5, 6, 8, 11, 15]
# --large-kinds: the kinds of large input drawn (all when empty).
LARGE_ONLY = []

TWIN = list(range(32))
TWIN[1], TWIN[20], TWIN[3], TWIN[7] = 20, 1, 7, 3


# ---------------------------------------------------------------- reads


class Read:
    __slots__ = ("seq", "qual")

    def __init__(self, seq, qual):
        self.seq = seq
        self.qual = qual


BASES = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
EDGE_QUALS = [0, 1, 2, 19, 20, 21, 29, 30, 31, 40, 41, 93]
# Seven in eight at Phred 20 to 41, so that windows pass the usual cutoffs.
QUALS = bytes.maketrans(bytes(range(256)),
                        bytes(33 + 20 + (i % 22) for i in range(224)) +
                        bytes(33 + 2 + (i % 18) for i in range(32)))
# Mostly good qualities, one in eight at a value next to a cutoff.
EDGE_QUAL_TABLE = bytes.maketrans(bytes(range(256)),
                                  bytes(33 + 25 + i % 17 for i in range(224)) +
                                  bytes(33 + EDGE_QUALS[i % 12] for i in range(32)))


def random_bases(rng, n):
    return rng.randbytes(n).translate(BASES).decode()


def draw_reads(rng, style):
    """A list of Read; qual is None for FASTA."""
    genome = random_bases(rng, style.get("genome", 20000))
    reads = []
    total = 0
    fasta = style["format"] == "fasta"
    while total < style["bases"]:
        lengths = style["lengths"]
        if lengths == "short":
            n = rng.choice([rng.randint(0, 40), rng.randint(50, 160), rng.randint(500, 530)])
        elif lengths == "long":
            n = rng.randint(1000, 60000)
        elif lengths == "huge":
            n = style["huge_len"]
        else:
            n = rng.choice([rng.randint(0, 200), rng.randint(500, 530), rng.randint(1000, 30000)])
        if n <= len(genome) and lengths != "huge":
            at = rng.randint(0, len(genome) - n)
            seq = genome[at : at + n]
        else:
            seq = random_bases(rng, n)
        if seq and style.get("edges") and n < 100000:
            seq = list(seq)
            if rng.random() < 0.2:
                for _ in range(rng.randint(1, 3)):
                    seq[rng.randrange(len(seq))] = rng.choice("Nn")
            if rng.random() < 0.1:
                seq = [c.lower() for c in seq]
            if rng.random() < 0.05:
                for _ in range(rng.randint(1, 3)):
                    seq[rng.randrange(len(seq))] = rng.choice("RYKMSWBDHVU.-*")
            seq = "".join(seq)
        qual = None
        if not fasta:
            table = EDGE_QUAL_TABLE if style.get("edges") else QUALS
            qual = rng.randbytes(n).translate(table).decode()
        reads.append(Read(seq, qual))
        total += max(n, 1)
    return reads


def text_of(reads, rng, layout):
    """FASTA/FASTQ text in the given layout: wrap width, CRLF, blank lines."""
    out = []
    eol = "\r\n" if layout.get("crlf") else "\n"
    wrap = layout.get("wrap", 0)
    for i, r in enumerate(reads):
        if r.qual is None:
            out.append(">r%d%s" % (i, eol))
            if wrap and r.seq:
                for j in range(0, len(r.seq), wrap):
                    out.append(r.seq[j : j + wrap] + eol)
            else:
                out.append(r.seq + eol)
        else:
            out.append("@r%d%s" % (i, eol))
            qwrap = layout.get("fastq_wrap", 0)
            if qwrap and r.seq:
                for j in range(0, len(r.seq), qwrap):
                    out.append(r.seq[j : j + qwrap] + eol)
                out.append("+" + eol)
                for j in range(0, len(r.qual), qwrap):
                    out.append(r.qual[j : j + qwrap] + eol)
            else:
                out.append("%s%s+%s%s%s" % (r.seq, eol, eol, r.qual, eol))
        if layout.get("blank") and rng.random() < 0.1:
            out.append(eol)
    return "".join(out).encode("latin-1")


# ------------------------------------------------------------ reference


def usable_runs(r, cutoff):
    if r.qual is None or cutoff == 0:
        # Q 0: the threshold is '!', which every quality here passes.
        return re.split("[Nn]", r.seq)
    limit = cutoff + 33
    fails = bytes.maketrans(bytes(range(256)),
                            bytes(1 if (i < limit or i > 127) else 0 for i in range(256)))
    marks = r.qual.encode("latin-1").translate(fails)
    seq = bytearray(r.seq.encode("latin-1"))
    at = marks.find(1)
    while at >= 0:
        seq[at] = ord("N")
        at = marks.find(1, at + 1)
    return re.split("[Nn]", seq.decode("latin-1"))


def reference_f1(reads, cutoff, k):
    total = 0
    for r in reads:
        if not r.seq:
            continue
        for run in usable_runs(r, cutoff):
            if len(run) >= k:
                total += len(run) - k + 1
    return total


def reference_spectrum(reads, cutoff, k, max_bin):
    counts = {}
    for r in reads:
        if not r.seq:
            continue
        for run in usable_runs(r, cutoff):
            if len(run) < k:
                continue
            idx = [ord(c) & 31 for c in run]
            comp = [TWIN[x] for x in reversed(idx)]
            n = len(idx)
            for s in range(n - k + 1):
                f = tuple(idx[s : s + k])
                b = tuple(comp[n - s - k : n - s])
                key = min(f, b)
                counts[key] = counts.get(key, 0) + 1
    bins = [0] * (max_bin + 1)
    for c in counts.values():
        bins[min(c, max_bin)] += 1
    last = max_bin
    while last > 0 and bins[last] == 0:
        last -= 1
    return "".join("%d %d\n" % (i, bins[i]) for i in range(1, last + 1)), len(counts)


# ---------------------------------------------------------------- forms


def compress(path, tool, out):
    cmds = {
        "gzip1": ["gzip", "-1", "-c", "-n"],
        "gzip6": ["gzip", "-6", "-c", "-n"],
        "gzip9": ["gzip", "-9", "-c", "-n"],
        "pigz": ["pigz", "-c", "-p", "4"],
        "igzip": ["igzip", "-c"],
        "bgzip": ["bgzip", "-c", "-@", "2"],
    }
    with open(out, "wb") as f:
        subprocess.run(cmds[tool] + [path], stdout=f, check=True)


class Feeder:
    """Writes a file into a named pipe on a thread of its own."""

    def __init__(self, src, fifo, pieces=False):
        self.src, self.fifo, self.pieces = src, fifo, pieces
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        try:
            with open(self.fifo, "wb", buffering=0) as w, open(self.src, "rb") as r:
                if not self.pieces:
                    shutil.copyfileobj(r, w, 1 << 20)
                    return
                # Writes of a few bytes to a few KiB, so that the reader's
                # reads end anywhere, inside member headers too.
                rng = random.Random(len(self.fifo))
                while True:
                    chunk = r.read(rng.choice([1, 3, 10, 17, 100, 4000, 70000]))
                    if not chunk:
                        return
                    w.write(chunk)
        except (BrokenPipeError, OSError):
            pass

    def join(self):
        self.t.join(timeout=5)


# ----------------------------------------------------------------- runs


class Outcome:
    def __init__(self, rc, out, err, files):
        self.rc, self.out, self.err, self.files = rc, out, err, files

    def key(self):
        return (self.rc, self.out, self.err, sorted(self.files.items()))

    def describe_difference(self, other):
        lines = []
        if self.rc != other.rc:
            lines.append("status %r vs %r" % (self.rc, other.rc))
        if self.out != other.out:
            lines.append("stdout differs:\n%r\n%r" % (self.out[:400], other.out[:400]))
        if self.err != other.err:
            lines.append("stderr differs:\n%r\n%r" % (self.err[:800], other.err[:800]))
        for name in sorted(set(self.files) | set(other.files)):
            a, b = self.files.get(name), other.files.get(name)
            if a != b:
                lines.append("file %s differs (%s vs %s bytes)%s" % (
                    name, None if a is None else len(a), None if b is None else len(b),
                    "\n%r\n%r" % (a[:300], b[:300]) if a and b and len(a) < 5000 else ""))
        return "\n".join(lines)


def take_outputs(outdir):
    """The files a run wrote, by name; the folder goes."""
    files = {}
    for f in os.listdir(outdir):
        with open(os.path.join(outdir, f), "rb") as fh:
            files[f] = fh.read()
    shutil.rmtree(outdir)
    return files


def split_reads(rng, reads, n):
    """The reads cut at random into at most n runs in order, none empty."""
    cuts = sorted(rng.sample(range(1, len(reads)), min(n - 1, len(reads) - 1)))
    return [reads[a:b] for a, b in zip([0] + cuts, cuts + [len(reads)])]


def run_corvane(args, inputs, names, workdir, timeout=600):
    """Runs Corvane with output into a fresh folder; returns an Outcome.
    `inputs` are the paths given, `names` what to call them in messages."""
    outdir = tempfile.mkdtemp(dir=workdir, prefix="out")
    cmd = [CORVANE] + args + ["-o", os.path.join(outdir, "res")]
    if "--hist" in " ".join(args):
        cmd = [a.replace("HISTDIR", outdir) for a in cmd]
    cmd += inputs
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    out, err = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
    for path, name in zip(inputs, names):
        out = out.replace(path, name)
        err = err.replace(path, name)
    return Outcome(p.returncode, out, err, take_outputs(outdir))


def run_in_form(args, form, workdir, timeout=600):
    """form: list of (path, kind) with kind 'file', 'fifo', 'fifo-pieces' (written in
    small pieces), 'procsub' or 'link'."""
    feeders, inputs, names = [], [], []
    bash_subs = []
    for i, (path, kind) in enumerate(form):
        names.append("IN%d" % i)
        if kind == "file":
            inputs.append(path)
        elif kind == "link":
            link = os.path.join(workdir, "link%d_%d" % (i, random.getrandbits(32)))
            os.symlink(path, link)
            inputs.append(link)
        elif kind in ("fifo", "fifo-pieces"):
            fifo = os.path.join(workdir, "fifo%d_%d" % (i, random.getrandbits(32)))
            os.mkfifo(fifo)
            feeders.append(Feeder(path, fifo, pieces=kind == "fifo-pieces"))
            inputs.append(fifo)
        elif kind == "procsub":
            bash_subs.append((i, path))
            inputs.append(None)
    if bash_subs:
        outdir = tempfile.mkdtemp(dir=workdir, prefix="out")
        parts = []
        for i, x in enumerate(inputs):
            sub = [p for j, p in bash_subs if j == i]
            parts.append("<(cat %s)" % sub[0] if sub else "'%s'" % x)
        cmd = " ".join([CORVANE] + ["'%s'" % a.replace("HISTDIR", outdir) for a in args] +
                       ["-o", os.path.join(outdir, "res")] + parts)
        p = subprocess.run(["bash", "-c", cmd], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        out, err = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        for i, x in enumerate(inputs):
            if x is not None:
                out, err = out.replace(x, names[i]), err.replace(x, names[i])
        out = re.sub(r"/dev/fd/\d+|/proc/self/fd/\d+", "IN0", out)
        err = re.sub(r"/dev/fd/\d+|/proc/self/fd/\d+", "IN0", err)
        return Outcome(p.returncode, out, err, take_outputs(outdir))
    try:
        return run_corvane(args, inputs, names, workdir, timeout)
    finally:
        for f in feeders:
            f.join()
        for x in inputs:
            if x and (os.path.islink(x) or (os.path.exists(x) and x.startswith(workdir) and
                                           os.path.basename(x).startswith("fifo"))):
                os.unlink(x)


def tsv_f1(outcome):
    rows = {}
    text = outcome.files.get("res", b"").decode()
    for line in text.splitlines()[1:]:
        q, k, f0, f1, F1 = line.split("\t")
        rows[(int(q), int(k))] = int(F1)
    return rows


# ---------------------------------------------------------------- cases


class Case:
    def __init__(self, seed, kind, keep):
        self.seed, self.kind, self.keep = seed, kind, keep
        self.failures = []
        self.runs = 0

    def fail(self, what, detail=""):
        msg = "FAIL seed=%d kind=%s: %s\n%s" % (self.seed, self.kind, what, detail)
        self.failures.append(msg)
        print(msg, flush=True)


def pick_pairs(rng, max_k=64):
    qs = sorted(set(rng.choice([0, 0, 1, 2, 19, 20, 21, 30, 40, 93, 94])
                    for _ in range(rng.randint(1, 3))))
    ks = []
    for _ in range(rng.randint(1, 4)):
        ks.append(rng.choice([1, 2, 3, 5, 15, 21, 31, 32, 33, 63, 64, 65, 127, 255, 256, 511,
                              rng.randint(1, max_k)]))
    return qs, ks


def compare_all(case, base, args, forms, workdir, threads):
    ref = run_in_form(args + ["-t", "1"], base, workdir)
    case.runs += 1
    for label, form in forms:
        for t in threads:
            got = run_in_form(args + ["-t", str(t)], form, workdir)
            case.runs += 1
            if got.key() != ref.key():
                case.fail("%s -t %d differs from plain -t 1 (args %s)" % (label, t, " ".join(args)),
                          ref.describe_difference(got))
                return ref
    return ref


def case_small(case, rng, workdir):
    """Small inputs: exact F1 and spectrum, all forms, all -t."""
    fasta = rng.random() < 0.3
    style = {"format": "fasta" if fasta else "fastq", "bases": rng.choice([50, 2000, 30000, 200000]),
             "lengths": rng.choice(["short", "mixed"]), "edges": True,
             "genome": rng.choice([200, 5000, 100000])}
    reads = draw_reads(rng, style)
    layout = {"crlf": rng.random() < 0.2, "blank": rng.random() < 0.2,
              "wrap": rng.choice([0, 0, 60, 1, 7]) if fasta else 0,
              "fastq_wrap": 0 if fasta or rng.random() < 0.8 else rng.choice([1, 5, 60])}
    plain = os.path.join(workdir, "reads")
    with open(plain, "wb") as f:
        f.write(text_of(reads, rng, layout))
    qs, ks = pick_pairs(rng)
    if fasta:
        qs = [rng.choice([0, 30])]
    max_bin = rng.choice([2, 3, 10, 10000])
    args = ["-s", str(rng.randint(1, 1000)), "--tsv", "-q", ",".join(map(str, qs)),
            "-k", ",".join(map(str, ks)), "-e", rng.choice(["0.01", "0.05", "0.3"]),
            "--hist=HISTDIR/h", "--hist-max=%d" % max_bin]
    forms = [("plain", [(plain, "file")])]
    tool = rng.choice(["gzip1", "gzip6", "gzip9", "pigz", "igzip", "bgzip"])
    gz = plain + "." + tool
    compress(plain, tool, gz)
    forms.append((tool, [(gz, "file")]))
    forms.append(("fifo", [(plain, "fifo")]))
    forms.append(("fifo-" + tool, [(gz, "fifo")]))
    forms.append(("link-" + tool, [(gz, "link")]))
    ref = compare_all(case, [(plain, "file")], args, forms, workdir, [2, 3, 8])
    if ref.rc != 0:
        case.fail("small input failed", ref.err)
        return
    rows = tsv_f1(ref)
    for q in qs:
        for k in ks:
            want = reference_f1(reads, q, k)
            if rows.get((q, k)) != want:
                case.fail("F1 of Q %d k %d: %s, counted %d" % (q, k, rows.get((q, k)), want))
            if k <= 600:
                histo, distinct = reference_spectrum(reads, q, k, max_bin)
                got = ref.files.get("h_Q_%d_k_%d.histo" % (q, k), b"").decode()
                if got != histo:
                    case.fail("spectrum of Q %d k %d differs (%d distinct)" % (q, k, distinct),
                              "got:\n%s\nwant:\n%s" % (got[:500], histo[:500]))


def case_large(case, rng, workdir):
    """Inputs past the sizes where the threaded readers switch on."""
    kind = rng.choice(["segments", "gzipsplit", "gzippair", "longgz", "pieces", "bgzf", "multi",
                       "gzipconcat"])
    if LARGE_ONLY:
        kind = rng.choice(LARGE_ONLY)
    fasta = rng.random() < 0.35
    style = {"format": "fasta" if fasta else "fastq", "edges": rng.random() < 0.5,
             "genome": rng.choice([10000, 1000000])}
    layout = {"crlf": rng.random() < 0.1, "blank": rng.random() < 0.1,
              "wrap": rng.choice([0, 60, 80]) if fasta else 0,
              "fastq_wrap": 0 if fasta or rng.random() < 0.85 else rng.choice([7, 60, 100])}
    mib = 1 << 20
    if kind == "segments":
        style.update(bases=rng.choice([int(0.6 * mib), int(0.75 * mib), 3 * mib]),
                     lengths=rng.choice(["short", "mixed", "long"]))
    elif kind == "gzipsplit":
        # The compressed file must reach 8 MiB: about a byte per base of
        # FASTQ, a quarter of one for FASTA.
        style.update(bases=rng.choice([28 * mib, 33 * mib, 40 * mib]) if fasta else
                     rng.choice([8 * mib, 9 * mib, 11 * mib, 14 * mib]),
                     lengths=rng.choice(["short", "mixed", "long"]))
        style["genome"] = rng.choice([1000000, 3000000])
    elif kind == "gzippair":
        # Two files of which each reaches 8 MiB compressed, read in turn from
        # -t 8 on, each in stretches.
        style.update(bases=rng.choice([56 * mib, 66 * mib]) if fasta else
                     rng.choice([17 * mib, 20 * mib, 24 * mib]),
                     lengths=rng.choice(["short", "mixed", "long"]))
        style["genome"] = rng.choice([1000000, 3000000])
    elif kind == "longgz":
        style.update(bases=rng.choice([15 * mib, 17 * mib, 20 * mib]), lengths="huge")
        style["huge_len"] = style["bases"] + rng.randint(-2000, 2000)
        if not fasta:
            style["huge_len"] //= 2
            style["bases"] //= 2
    elif kind == "pieces":
        n = rng.choice([(4 << 20) - 300, 4 << 20, (4 << 20) + 37, (8 << 20) + 5])
        style.update(bases=n, lengths="huge", huge_len=n)
    elif kind == "bgzf":
        style.update(bases=rng.choice([200000, 400000, 2 * mib]), lengths=rng.choice(["short", "mixed"]))
    elif kind == "gzipconcat":
        # Members of several compressors one after the other in one file, past
        # the size where one file is read in stretches or not.
        style.update(bases=rng.choice([300000, 2 * mib, 10 * mib, 14 * mib]),
                     lengths=rng.choice(["short", "mixed"]))
        style["genome"] = rng.choice([1000000, 3000000])
    else:
        style.update(bases=rng.choice([100000, 800000]), lengths="mixed")
    reads = draw_reads(rng, style)
    plain = os.path.join(workdir, "reads")
    with open(plain, "wb") as f:
        f.write(text_of(reads, rng, layout))
    qs, ks = pick_pairs(rng, 100)
    if fasta:
        qs = [0]
    args = ["-s", str(rng.randint(1, 1000)), "--tsv", "-q", ",".join(map(str, qs)),
            "-k", ",".join(map(str, ks))]
    if rng.random() < 0.4:
        args += ["--hist=HISTDIR/h", "--hist-memory=1", "--hist-max=%d" % rng.choice([3, 50, 10000])]
    if rng.random() < 0.2:
        args += ["--binary"]
    forms = []
    base = [(plain, "file")]
    tools = ["gzip1", "gzip6", "gzip9", "pigz", "igzip"]
    if kind in ("gzipsplit", "longgz", "pieces"):
        tool = rng.choice(tools)
        gz = plain + "." + tool
        compress(plain, tool, gz)
        forms.append((tool, [(gz, "file")]))
        forms.append(("fifo-" + tool, [(gz, "fifo")]))
        if kind == "pieces":
            forms.append(("plain", [(plain, "file")]))
    elif kind == "gzippair":
        half = len(reads) // 2
        pair = []
        for i, part in enumerate((reads[:half], reads[half:])):
            p = os.path.join(workdir, "end%d" % i)
            with open(p, "wb") as f:
                f.write(text_of(part, rng, layout))
            tool = rng.choice(tools)
            compress(p, tool, p + ".gz")
            pair.append((p + ".gz", "file"))
        forms.append(("gzip-pair", pair))
        if rng.random() < 0.3:
            forms.append(("gzip-pair-fifo", [pair[0], (pair[1][0], "fifo")]))
    elif kind == "gzipconcat":
        gz = plain + ".concat.gz"
        with open(gz, "wb") as out:
            for i, members in enumerate(split_reads(rng, reads, rng.randint(2, 40))):
                part = os.path.join(workdir, "member%d" % i)
                with open(part, "wb") as f:
                    f.write(text_of(members, rng, layout))
                compress(part, rng.choice(tools + ["bgzip"]), part + ".gz")
                with open(part + ".gz", "rb") as f:
                    out.write(f.read())
        forms += [("gzip-concat", [(gz, "file")]), ("fifo-pieces-concat", [(gz, "fifo-pieces")])]
    elif kind == "bgzf":
        gz = plain + ".bgz"
        compress(plain, "bgzip", gz)
        forms += [("bgzf", [(gz, "file")]), ("fifo-bgzf", [(gz, "fifo")]),
                  ("procsub-plain", [(plain, "procsub")])]
    elif kind == "segments":
        forms += [("plain", [(plain, "file")]), ("fifo", [(plain, "fifo")])]
        if rng.random() < 0.3:
            forms.append(("online-plain", None))
    else:
        # Several files of several kinds; the reference is the one plain file.
        form = []
        for i, part in enumerate(split_reads(rng, reads, rng.randint(2, 6))):
            p = os.path.join(workdir, "part%d" % i)
            with open(p, "wb") as f:
                f.write(text_of(part, rng, layout))
            how = rng.choice(["plain", "gzip6", "bgzip", "igzip", "fifo"])
            if how in ("plain", "fifo"):
                form.append((p, "file" if how == "plain" else "fifo"))
            else:
                compress(p, how, p + ".gz")
                form.append((p + ".gz", "file"))
        forms.append(("multi", form))
    if style["edges"] is False and rng.random() < 0.3:
        args += ["--online"]
    threads = rng.sample(THREADS, 4)
    if kind in ("gzipsplit", "longgz", "pieces", "gzipconcat"):
        threads = sorted(set([3, 4] + rng.sample(THREADS, 3)))
    elif kind == "gzippair":
        threads = sorted(set([4, 8] + rng.sample(THREADS, 2)))
    forms = [f for f in forms if f[1] is not None]
    ref = run_in_form(args + ["-t", "1"], base, workdir)
    case.runs += 1
    if ref.rc != 0:
        case.fail("large input failed at -t 1", ref.err)
        return
    if "--binary" not in args:
        rows = tsv_f1(ref)
        for q in qs:
            for k in ks:
                want = reference_f1(reads, q, k)
                if rows.get((q, k)) != want:
                    case.fail("F1 of Q %d k %d: %s, counted %d" % (q, k, rows.get((q, k)), want))
    for label, form in forms:
        for t in threads:
            got = run_in_form(args + ["-t", str(t)], form, workdir)
            case.runs += 1
            if got.key() != ref.key():
                case.fail("%s -t %d differs from plain -t 1 (kind %s, args %s)" %
                          (label, t, kind, " ".join(args)), ref.describe_difference(got))
                return


def damage(data, rng):
    how = rng.choice(["cut", "cut", "flip", "flip", "zero", "append"])
    if how == "cut":
        at = rng.randint(0, len(data))
        return data[:at], "cut at %d" % at
    if how == "flip":
        d = bytearray(data)
        where = []
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(d))
            d[at] ^= 1 << rng.randrange(8)
            where.append(at)
        return bytes(d), "flip at %s" % where
    if how == "zero":
        d = bytearray(data)
        at = rng.randrange(len(d))
        n = rng.randint(1, 5000)
        d[at : at + n] = bytes(len(d[at : at + n]))
        return bytes(d), "zero %d at %d" % (n, at)
    return data + bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40))), "append"


def case_damaged(case, rng, workdir):
    fasta = rng.random() < 0.3
    big = rng.random() < 0.5
    style = {"format": "fasta" if fasta else "fastq",
             "bases": rng.choice([9 << 20, 12 << 20]) if big else
             rng.choice([30000, 300000, 2 << 20]),
             "lengths": rng.choice(["short", "mixed"]), "edges": False,
             "genome": 1000000}
    reads = draw_reads(rng, style)
    plain = os.path.join(workdir, "reads")
    with open(plain, "wb") as f:
        f.write(text_of(reads, rng, {"wrap": 60 if fasta and rng.random() < 0.5 else 0}))
    tool = rng.choice(["gzip1", "gzip6", "gzip9", "pigz", "igzip", "bgzip", "plain"])
    if tool == "plain":
        src = plain
    else:
        src = plain + "." + tool
        compress(plain, tool, src)
    with open(src, "rb") as f:
        data = f.read()
    bad, what = damage(data, rng)
    bad_path = os.path.join(workdir, "bad")
    with open(bad_path, "wb") as f:
        f.write(bad)
    ks = rng.choice([[31], [21, 31], [5, 64]])
    args = ["-s", "3", "--tsv", "-k", ",".join(map(str, ks)), "-q", rng.choice(["0", "0,20"])]
    inputs = [(bad_path, "file")]
    if rng.random() < 0.3:
        other = os.path.join(workdir, "other")
        with open(other, "wb") as f:
            f.write(text_of(draw_reads(rng, {"format": "fastq", "bases": 50000,
                                               "lengths": "short"}), rng, {}))
        inputs = [(other, "file"), (bad_path, "file")] if rng.random() < 0.5 else \
            [(bad_path, "file"), (other, "file")]
    ref = run_in_form(args + ["-t", "1"], inputs, workdir)
    case.runs += 1
    threads = rng.sample(THREADS, 5)
    for t in threads:
        got = run_in_form(args + ["-t", str(t)], inputs, workdir)
        case.runs += 1
        if got.key() != ref.key():
            case.fail("damaged %s (%s, %d bytes) -t %d differs from -t 1 (args %s)" %
                      (tool, what, len(data), t, " ".join(args)), ref.describe_difference(got))
            if case.keep:
                os.makedirs(case.keep, exist_ok=True)
                shutil.copy(bad_path, os.path.join(case.keep, "bad-%d" % case.seed))
            return
    # The same bytes through a pipe: same records and status, same message.
    fifo_form = [(p, "fifo" if p == bad_path else k) for p, k in inputs]
    for t in [1, rng.choice(THREADS)]:
        got = run_in_form(args + ["-t", str(t)], fifo_form, workdir)
        case.runs += 1
        # A file's damaged gzip member ends where zlib, reading it again,
        # ends it; a pipe cannot be read again, so it keeps each member's
        # first megabyte for zlib to read. A larger member (not BGZF's) may
        # end where ISA-L ends it, keep other records and tell the fault in
        # other words (a known difference, noted): only the status must
        # agree then.
        same = (got.rc, got.files, got.err) == (ref.rc, ref.files, ref.err)
        kept_whole = tool in ("plain", "bgzip") or len(data) <= (1 << 20)
        if not same and not kept_whole and got.rc == ref.rc:
            print("NOTE seed=%d: damaged %s (%s) through a pipe ends elsewhere than the file" %
                  (case.seed, tool, what), flush=True)
            same = True
        if not same:
            case.fail("damaged %s (%s) through a pipe -t %d differs from the file" % (tool, what, t),
                      ref.describe_difference(got))
            if case.keep:
                os.makedirs(case.keep, exist_ok=True)
                shutil.copy(bad_path, os.path.join(case.keep, "bad-%d" % case.seed))
            return


def case_join(case, rng, workdir):
    style = {"format": rng.choice(["fastq", "fasta"]), "bases": rng.choice([20000, 400000, 3 << 20]),
             "lengths": rng.choice(["short", "mixed"]), "edges": True, "genome": 50000}
    reads = draw_reads(rng, style)
    qs, ks = pick_pairs(rng, 80)
    if style["format"] == "fasta":
        qs = [0]
    hist_mem = rng.choice(["1", "2", "64"])
    common = ["-s", "7", "-q", ",".join(map(str, qs)), "-k", ",".join(map(str, ks)),
              "--binary", "--hist-memory=" + hist_mem, "-e", rng.choice(["0.01", "0.1"])]
    plain = os.path.join(workdir, "all")
    with open(plain, "wb") as f:
        f.write(text_of(reads, rng, {}))
    single_dir = os.path.join(workdir, "single")
    os.makedirs(single_dir)
    t_single = rng.choice([1, 8])
    p = subprocess.run([CORVANE] + common + ["--hist=" + single_dir + "/h", "-t", str(t_single),
                        "-o", single_dir + "/s", plain], stderr=subprocess.PIPE)
    case.runs += 1
    if p.returncode:
        case.fail("single run failed", p.stderr.decode())
        return
    n = rng.randint(2, 5)
    shards = []
    bounds = sorted(rng.randint(0, len(reads)) for _ in range(n - 1))
    last = 0
    for i, b in enumerate(bounds + [len(reads)]):
        path = os.path.join(workdir, "shard%d" % i)
        with open(path, "wb") as f:
            f.write(text_of(reads[last:b], rng, {}))
        last = b
        d = os.path.join(workdir, "sd%d" % i)
        os.makedirs(d)
        p = subprocess.run([CORVANE] + common + ["--hist=" + d + "/h", "-t", str(rng.choice(THREADS)),
                            "-o", d + "/s", path], stderr=subprocess.PIPE)
        case.runs += 1
        if p.returncode:
            case.fail("shard run failed", p.stderr.decode())
            return
        shards.append(d)
    for q in qs:
        for k in ks:
            name = "s_Q_%d_k_%d" % (q, k)
            out = os.path.join(workdir, "joined")
            hist = os.path.join(workdir, "joined.histo")
            p = subprocess.run([JOIN, "-o", out] + [os.path.join(d, name) for d in shards],
                               stderr=subprocess.PIPE, stdout=subprocess.PIPE)
            p2 = subprocess.run([JOIN, "--hist=" + hist] +
                                [os.path.join(d, name + ".spectrum") for d in shards],
                                stderr=subprocess.PIPE, stdout=subprocess.PIPE)
            case.runs += 2
            if p.returncode or p2.returncode:
                case.fail("join failed", p.stderr.decode() + p2.stderr.decode())
                return
            with open(out, "rb") as a, open(os.path.join(single_dir, name), "rb") as b:
                if a.read() != b.read():
                    case.fail("joined sketch %s differs from the single run" % name)
            hname = "h_Q_%d_k_%d.histo" % (q, k)
            with open(hist, "rb") as a, open(os.path.join(single_dir, hname), "rb") as b:
                ja, jb = a.read(), b.read()
                if ja != jb:
                    case.fail("joined spectrum %s differs from the single run" % hname,
                              "%r\n%r" % (ja[:300], jb[:300]))


def sam_text(reads):
    out = ["@HD\tVN:1.6\tSO:unsorted\n"]
    for i, r in enumerate(reads):
        seq = r.seq or "*"
        qual = r.qual if r.qual and r.seq else "*"
        out.append("r%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\n" % (i, seq, qual))
    return "".join(out).encode()


def case_bam(case, rng, workdir):
    """The same reads as FASTQ/FASTA and as SAM and BAM (--bam): BAM keeps
    only the bases of its 4-bit code, so the reads here hold A, C, G, T, N."""
    fasta = rng.random() < 0.25
    style = {"format": "fasta" if fasta else "fastq",
             "bases": rng.choice([5000, 200000, 3 << 20]),
             "lengths": rng.choice(["short", "mixed"]), "edges": False, "genome": 100000}
    reads = draw_reads(rng, style)
    for r in reads:
        if r.seq and rng.random() < 0.2:
            s = list(r.seq)
            s[rng.randrange(len(s))] = "N"
            r.seq = "".join(s)
        # A QUAL of "*" says the read has none: a one-base read of quality
        # '*' cannot be written in SAM.
        if r.qual == "*":
            r.qual = "+"
    plain = os.path.join(workdir, "reads")
    with open(plain, "wb") as f:
        f.write(text_of(reads, rng, {}))
    sam = os.path.join(workdir, "reads.sam")
    with open(sam, "wb") as f:
        f.write(sam_text(reads))
    bam = os.path.join(workdir, "reads.bam")
    subprocess.run(["samtools", "view", "-b", "-o", bam, sam], check=True)
    qs, ks = pick_pairs(rng, 90)
    if fasta:
        qs = [0, 30]
    args = ["-s", str(rng.randint(1, 99)), "--tsv", "-q", ",".join(map(str, qs)),
            "-k", ",".join(map(str, ks))]
    if rng.random() < 0.5:
        args += ["--hist=HISTDIR/h", "--hist-memory=1"]
    ref = run_in_form(args + ["-t", "1"], [(plain, "file")], workdir)
    case.runs += 1
    for label, form in [("sam", [(sam, "file")]), ("bam", [(bam, "file")]),
                        ("bam-fifo", [(bam, "fifo")])]:
        for t in [1] + rng.sample(THREADS, 3):
            got = run_in_form(["--bam"] + args + ["-t", str(t)], form, workdir)
            case.runs += 1
            if got.key() != ref.key():
                case.fail("%s --bam -t %d differs from the FASTX -t 1 (args %s)" %
                          (label, t, " ".join(args)), ref.describe_difference(got))
                return


KINDS = {"bam": case_bam, "small": case_small, "large": case_large, "damaged": case_damaged, "join": case_join}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--kinds", default="small,large,damaged,join")
    ap.add_argument("--only", type=int, help="run this case seed once")
    ap.add_argument("--kind", help="with --only: the case kind")
    ap.add_argument("--keep", default="")
    ap.add_argument("--large-kinds", default="",
                    help="comma-separated kinds of large input to draw, e.g. gzipconcat,bgzf")
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--bin", default=None,
                    help="folder of Corvane and CorvaneJoin (default build/; a copy "
                         "keeps a long campaign apart from rebuilds)")
    a = ap.parse_args()
    global LARGE_ONLY
    LARGE_ONLY = [k for k in a.large_kinds.split(",") if k]
    if a.bin:
        global CORVANE, JOIN
        CORVANE = os.path.join(a.bin, "Corvane")
        JOIN = os.path.join(a.bin, "CorvaneJoin")
    kinds = a.kinds.split(",")
    end = time.time() + a.minutes * 60
    seeds = [a.only] if a.only is not None else None
    n, runs, failures = 0, 0, 0
    i = 0
    while (seeds and i < len(seeds)) or (not seeds and time.time() < end):
        seed = seeds[i] if seeds else a.seed * 1000003 + i
        kind = a.kind if seeds and a.kind else kinds[i % len(kinds)]
        i += 1
        rng = random.Random(seed)
        random.seed(seed)
        workdir = tempfile.mkdtemp(prefix="corvdiff", dir=a.tmp)
        case = Case(seed, kind, a.keep)
        t0 = time.time()
        try:
            KINDS[kind](case, rng, workdir)
        except subprocess.TimeoutExpired as e:
            case.fail("timeout", str(e))
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        n += 1
        runs += case.runs
        failures += len(case.failures)
        print("case %d seed %d kind %s: %d runs, %.1f s, %s" % (
            n, seed, kind, case.runs, time.time() - t0,
            "FAILED" if case.failures else "ok"), flush=True)
    print("done: %d cases, %d runs, %d failures" % (n, runs, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
