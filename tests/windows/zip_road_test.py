#!/usr/bin/env python3
"""The Windows zip on the road from a real browser cache, under wine.

    zip_road_test.py --zip ZIP --import LINUX_IMPORT --tarnwick LINUX_TARNWICK
                     --work DIR [--cache CHROMIUM_DISK_CACHE_DIR]

Unpacks the zip as a user would, has Debian's chromium write a Simple
Cache of a small site on 127.0.0.1 (tests/browsers/browser_caches.py),
unless --cache names one already written, and then takes it down two
roads side by side:

    Linux:    tarnwick-import CACHE DEST, then tarnwick with DEST as its cache
    Windows:  the zip's tarnwick-import.exe and tarnwick.exe under wine,
              with the same cache as Z:\\... and the same configuration

The two DEST tables must be the same but for the folder they name, every
body the same bytes, and the two collections (every file tarnwick wrote:
the copies, the indexes, the history and the report) the same bytes. 
With --nsdb-writer (bench/nsdb_writer.cc, through Debian's Berkeley DB
1.85), a hostile Netscape cache goes down both imports too: its records
name devices, a stream of a real file, a name Windows would shorten into
a real file's, paths in the host's namespaces and above the cache. Both
programs must give the same summary, write nothing but DEST's table and
the one real body, and leave everything outside DEST as it was; a DEST in
the cache folder, by any of its names, is refused.

Last, each program of the zip must answer --version with the version the
zip is named for. Runs wine with the WINEPREFIX it is given.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}", file=sys.stderr)


def run(cmd, cwd=None, timeout=300):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def wine_path(path):
    """The path as a Windows program under wine names it: drive Z: is /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def files_of(folder):
    """relative path -> bytes of every file below folder."""
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = f.read()
    return out


def collect(program, run_dir, wine=False):
    """Runs tarnwick in run_dir over its tarnwick.cfg; returns its output."""
    cmd = ["wine", program] if wine else [program]
    code, out, err = run(cmd, cwd=run_dir)
    if code != 0:
        fail(f"{os.path.basename(program)} ended with status {code}: {err}")
    return out


def road(name, importer, tarnwick, cache, work, wine):
    """Imports cache into work/name/dest and collects it into work/name/out."""
    top = os.path.join(work, name)
    dest = os.path.join(top, "dest")
    for d in ("out", "net"):
        os.makedirs(os.path.join(top, d), exist_ok=True)
    if wine:
        cmd = ["wine", importer, wine_path(cache), wine_path(dest)]
    else:
        cmd = [importer, cache, dest]
    code, out, err = run(cmd)
    print(f"== {name}: tarnwick-import (exit {code})\n{out}{err}")
    if code != 0:
        fail(f"{name}: tarnwick-import ended with status {code}")
    with open(os.path.join(top, "tarnwick.cfg"), "wb") as f:
        f.write(b"out\\\r\nout\\\r\nnet\\\r\ndest\\\r\n")
    out = collect(tarnwick, top, wine)
    print(f"== {name}: tarnwick\n{out}")
    return top, dest


def put32(v):
    return struct.pack("<I", v)


def ns_string(v):
    return put32(0) if not v else put32(len(v) + 1) + v + b"\0"


def ns_key(url):
    """A Netscape cache index key, as the browser lays it out."""
    return put32(4 + 4 + len(url) + 1 + 4) + put32(len(url) + 1) + url + b"\0" + put32(0)


def ns_record(filename, content_type=b"text/html"):
    """A version 5 record, four-byte times (bench/netscape_entries.h)."""
    b = put32(0) + put32(5) + put32(850000000) + put32(850000100) + put32(0) + put32(0)
    b += b"\0" + put32(0) + ns_string(filename) + put32(len(filename)) + b"\1"
    b += put32(0) + put32(0)  # security off, no security block
    b += put32(0) + ns_string(b"") + ns_string(content_type) + ns_string(b"") + ns_string(b"")
    b += b"\0" + put32(0) + ns_string(b"") + b"\0" * 96
    return put32(len(b)) + b[4:]


HOSTILE_NAMES = [
    b"CON", b"nul.html", b"COM1", b"LPT1.htm", b"CONOUT$", b"good.html:hidden",
    b"good.html.", b"good.html ", b"..\\outside.html", b"\\\\?\\Z:\\tmp\\x.html",
    b"\\\\.\\NUL", b"sub\\..\\..\\outside.html", b"C:\\outside.html", b"x" * 300 + b".html",
]


def check_hostile(writer, importer_linux, importer_exe, work):
    top = os.path.join(work, "hostile")
    cache = os.path.join(top, "cache")
    os.makedirs(cache)
    with open(os.path.join(cache, "good.html"), "wb") as f:
        f.write(b"<html>the one real page</html>")
    with open(os.path.join(top, "outside.html"), "wb") as f:
        f.write(b"outside the cache")
    pairs = b""
    records = [(b"http://h/good.html", b"good.html")]
    records += [(b"http://h/bad%d.html" % i, n) for i, n in enumerate(HOSTILE_NAMES)]
    for url, name in records:
        key, value = ns_key(url), ns_record(name)
        pairs += put32(len(key)) + key + put32(len(value)) + value
    r = subprocess.run([writer, os.path.join(cache, "index.db"), "1234", "512"], input=pairs)
    if r.returncode != 0:
        fail("the hostile Netscape cache could not be written")
        return
    before = files_of(top)
    summaries = {}
    for name, cmd in (("linux", [importer_linux, cache, os.path.join(top, "dest-linux")]),
                      ("windows", ["wine", importer_exe, wine_path(cache),
                                   wine_path(os.path.join(top, "dest-windows"))])):
        try:
            code, out, err = run(cmd, timeout=120)
        except subprocess.TimeoutExpired:
            fail(f"hostile cache: the {name} import did not end (a device opened?)")
            continue
        print(f"== hostile cache, {name} (exit {code})\n{out}{err}")
        summaries[name] = out.split("\n", 1)[1] if "\n" in out else out
        dest = files_of(os.path.join(top, "dest-" + name))
        body = os.path.join("1", "000000")
        if sorted(dest) != [body, "fat"] or dest[body] != before["cache/good.html"]:
            fail(f"hostile cache: the {name} DEST holds {sorted(dest)}")
    # A DEST in the cache folder, however it is named, is refused before
    # anything is made.
    names_before = sorted(os.listdir(cache))
    for dest in (wine_path(cache) + "\\new", wine_path(cache).upper() + "\\NEW",
                 wine_path(os.path.join(top, "dest-windows")) + "\\..\\cache"):
        try:
            code, out, err = run(["wine", importer_exe, wine_path(cache), dest], timeout=120)
        except subprocess.TimeoutExpired:
            fail(f"hostile cache: the import into {dest} did not end")
            continue
        if code == 0 or "DEST must lie outside the cache folder" not in err:
            fail(f"hostile cache: DEST {dest} was not refused: status {code}: {err.strip()}")
    if sorted(os.listdir(cache)) != names_before:
        fail("hostile cache: a DEST refused left something in the cache folder")
    after = {k: v for k, v in files_of(top).items() if not k.startswith("dest-")}
    if after != before:
        fail("hostile cache: files outside DEST changed: " +
             ", ".join(sorted(set(after) ^ set(before))))
    if summaries.get("linux") != summaries.get("windows"):
        fail("hostile cache: the summaries differ")
    elif "pages written: 1\n" not in summaries.get("linux", ""):
        fail("hostile cache: the real page was not written")
    else:
        print("ok: the hostile cache gives the same summary, and only DEST is written")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zip", required=True)
    ap.add_argument("--import", dest="importer", required=True)
    ap.add_argument("--tarnwick", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cache")
    ap.add_argument("--nsdb-writer")
    args = ap.parse_args()
    args.importer, args.tarnwick = os.path.abspath(args.importer), os.path.abspath(args.tarnwick)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    # The zip as a user unpacks it: one folder with the programs and texts.
    unpacked = os.path.join(work, "zip")
    with zipfile.ZipFile(args.zip) as z:
        z.extractall(unpacked)
    tops = os.listdir(unpacked)
    if len(tops) != 1:
        fail(f"the zip holds {tops}, not one folder")
        return 1
    folder = os.path.join(unpacked, tops[0])
    want = {"tarnwick.exe", "tarnwick-import.exe", "tarnwick-view.exe", "README.txt", "LICENSE.txt",
            "WINDOWS.txt"}
    have = set(os.listdir(folder))
    if not want <= have:
        fail(f"the zip lacks {sorted(want - have)}")
        return 1
    # Every page of doc/ that README.txt links to is in the zip too.
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read().decode("utf-8")
    linked = sorted(set(re.findall(r"\]\((doc/[^)#]+)\)", readme)))
    if not linked:
        fail("README.txt links to no page of doc/")
    for page in linked:
        if not os.path.isfile(os.path.join(folder, *page.split("/"))):
            fail(f"README.txt links to {page}, which the zip lacks")
    for text in ("README.txt", "LICENSE.txt", "WINDOWS.txt"):
        with open(os.path.join(folder, text), "rb") as f:
            body = f.read()
        if re.search(rb"(?<!\r)\n", body):
            fail(f"{text} has a line that does not end in CR LF")

    cache = args.cache
    if not cache:
        browsers = os.path.join(work, "browsers")
        r = subprocess.run([sys.executable, os.path.join(HERE, "..", "browsers", "browser_caches.py"),
                            browsers, "--browsers", "chromium"])
        if r.returncode != 0:
            fail("the chromium cache could not be made (see above)")
            return 1
        cache = os.path.join(browsers, "chromium-disk-cache")

    linux_top, linux_dest = road("linux", args.importer, args.tarnwick, cache, work, False)
    win_top, win_dest = road("windows", os.path.join(folder, "tarnwick-import.exe"),
                             os.path.join(folder, "tarnwick.exe"), cache, work, True)

    # The tables name their own folder in each body's line.
    linux_files, win_files = files_of(linux_dest), files_of(win_dest)
    linux_table = linux_files.pop("fat", b"").replace(os.path.abspath(linux_dest).encode() + b"/",
                                                      b"DEST/")
    win_table = win_files.pop("fat", b"").replace(
        wine_path(win_dest).replace("\\", "/").encode() + b"/", b"DEST/")
    if not linux_table.count(b"\n") > 1:
        fail("the Linux import wrote no table lines")
    if linux_table != win_table:
        fail("the tables differ:\n" + linux_table.decode("latin-1") + "\n--\n" +
             win_table.decode("latin-1"))
    else:
        lines = linux_table.count(b"\n") - 1
        print(f"ok: the tables match ({lines} lines)")
    if linux_files != win_files:
        names = sorted(set(linux_files) | set(win_files))
        fail("bodies differ: " + ", ".join(n for n in names
                                           if linux_files.get(n) != win_files.get(n)))
    else:
        print(f"ok: {len(linux_files)} bodies match byte for byte")

    for part in ("out", "net"):
        a = files_of(os.path.join(linux_top, part))
        b = files_of(os.path.join(win_top, part))
        if not a:
            fail(f"the Linux collection wrote nothing into {part}")
        if a != b:
            names = sorted(set(a) | set(b))
            fail(f"{part}: files differ: " + ", ".join(n for n in names if a.get(n) != b.get(n)))
        else:
            print(f"ok: {part}: {len(a)} files match byte for byte")
    for name in ("tarnwick.rpt",):
        a = open(os.path.join(linux_top, name), "rb").read()
        b = open(os.path.join(win_top, name), "rb").read()
        if a != b:
            fail(f"{name} differs")

    if args.nsdb_writer:
        check_hostile(os.path.abspath(args.nsdb_writer), args.importer,
                      os.path.join(folder, "tarnwick-import.exe"), work)

    version = re.search(r"-(\d+(?:\.\d+)*)-win64$", tops[0])
    for exe in ("tarnwick-import.exe", "tarnwick.exe", "tarnwick-view.exe"):
        code, out, err = run(["wine", os.path.join(folder, exe), "--version"], cwd=work)
        if code != 0 or not version or version.group(1) not in out:
            fail(f"{exe} --version: status {code}: {out.strip()} {err.strip()}")
        else:
            print(f"ok: {exe} --version: {out.strip()}")

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("the Windows zip matches the Linux programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
