#!/usr/bin/python3
"""Damaged and unusual charts through zmt2conv and through GDAL's BSB driver.

    tests/gdal/compare_damaged_charts.py [BUILD_DIR [ZMT2CONV]]

Writes the crafted charts of the tests (BUILD_DIR/tests/craft_charts: from the bundled chart
and a small one), exports each with ZMT2CONV (default BUILD_DIR/zmt2conv) as a PNG and reads
each with GDAL (python3-gdal). A row counts as recovered where its pixels equal the intact
chart's as GDAL reads that. For every case the rows zmt2conv recovers must include those GDAL
recovers, and a picture with any wrong row must come with a warning. Prints one line per case;
exit status 1 when a case breaks either rule.
"""
import os
import subprocess
import sys
import tempfile

from osgeo import gdal

gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")


def rows_of(path):
    """The picture's rows as bytes (None where a row cannot be read), or None when it does not open."""
    try:
        dataset = gdal.Open(path)
    except RuntimeError:
        return None
    if dataset is None or dataset.RasterCount < 1:
        return None
    band = dataset.GetRasterBand(1)
    rows = []
    for y in range(dataset.RasterYSize):
        try:
            rows.append(band.ReadRaster(0, y, dataset.RasterXSize, 1))
        except RuntimeError:
            rows.append(None)
    return rows


def recovered(rows, reference):
    if rows is None or len(rows) != len(reference):
        return set()
    return {y for y, (row, want) in enumerate(zip(rows, reference)) if row is not None and row == want}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    converter = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "zmt2conv")
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(build, "tests", "craft_charts"), folder], check=True, stdout=subprocess.DEVNULL)
        references = {label: rows_of(os.path.join(folder, label + "-intact.kap")) for label in ("small", "real")}
        print(f"{'case':58} {'rows':>5} {'GDAL':>5} {'ours':>5}  ours")
        for name in sorted(os.listdir(folder)):
            label = name.split("-", 1)[0]
            reference = references[label]
            path = os.path.join(folder, name)
            theirs = recovered(rows_of(path), reference)
            picture = os.path.join(folder, "out.png")
            if os.path.exists(picture):
                os.remove(picture)
            run = subprocess.run([converter, "export", "-q", "--format", "png", "-o", picture, path],
                                 capture_output=True, text=True, errors="replace")
            warned = "warning" in run.stderr.lower()
            ours_rows = rows_of(picture) if run.returncode == 0 else None
            ours = recovered(ours_rows, reference)
            wrong = len(reference) - len(ours) if ours_rows is not None else 0
            problems = []
            if not theirs <= ours:
                problems.append(f"misses {len(theirs - ours)} rows GDAL recovers")
            if wrong and not warned:
                problems.append(f"{wrong} wrong rows without a warning")
            outcome = ("refused" if run.returncode != 0 else
                       f"{wrong} rows not the chart's" if wrong else "exact") + (", warned" if warned else "")
            failures += bool(problems)
            print(f"{name:58} {len(reference):5} {len(theirs):5} {len(ours):5}  {outcome}"
                  + ("  FAIL: " + "; ".join(problems) if problems else ""))
    print(f"{failures} cases break the rules" if failures else "every case keeps the rules")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
