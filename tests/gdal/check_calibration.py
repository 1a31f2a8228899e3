#!/usr/bin/python3
"""The OziExplorer .map files zmt2conv export --calibration writes, against GDAL.

    tests/gdal/check_calibration.py [BUILD_DIR]

For the bundled chart, the small chart of the tests (Mercator) and that chart made over into a
transverse Mercator one: exports each with --calibration, opens the written .map with GDAL's
MAP driver and puts every ground control point GDAL reads from the original chart through the
georeferencing GDAL reads from the .map. Each must land within 1.5 pixels of its place on the
chart. Prints the worst distance per chart; exit status 1 when one is farther.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

from osgeo import gdal, osr

gdal.UseExceptions()
LIMIT = 1.5


def spatial_reference(wkt):
    reference = osr.SpatialReference()
    reference.ImportFromWkt(wkt)
    reference.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return reference


def worst_distance(chart, calibration):
    """How far, in pixels, the chart's ground control points land from their places."""
    original = gdal.Open(chart)
    written = gdal.Open(calibration)
    to_map = osr.CoordinateTransformation(spatial_reference(original.GetGCPProjection()),
                                          spatial_reference(written.GetProjection()))
    pixel_of = gdal.InvGeoTransform(written.GetGeoTransform())
    worst = 0.0
    for gcp in original.GetGCPs():
        x, y, _ = to_map.TransformPoint(gcp.GCPX, gcp.GCPY)
        column, row = gdal.ApplyGeoTransform(pixel_of, x, y)
        worst = max(worst, ((column - gcp.GCPPixel) ** 2 + (row - gcp.GCPLine) ** 2) ** 0.5)
    return worst, len(original.GetGCPs())


def transverse_mercator(chart, into):
    """The chart with its reference points moved onto a transverse Mercator grid of 1 km a pixel
    (central meridian 173 E, so that the projection's curvature shows across the chart) and its
    border left out, its row index made to fit the new header."""
    data = open(chart, "rb").read()
    end = data.index(b"\x1a\x00")
    text = data[:end].decode("latin-1")
    index = struct.unpack(">I", data[-4:])[0]
    offsets = [struct.unpack(">I", data[index + 4 * i:index + 4 * i + 4])[0] for i in range((len(data) - 4 - index) // 4)]
    rows = [data[a:b] for a, b in zip(offsets, offsets[1:] + [index])]
    geographic = osr.SpatialReference()
    geographic.SetWellKnownGeogCS("WGS84")
    grid = osr.SpatialReference()
    grid.SetWellKnownGeogCS("WGS84")
    grid.SetTM(0.0, 173.0, 1.0, 500000.0, 10000000.0)
    for reference in (geographic, grid):
        reference.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    to_degrees = osr.CoordinateTransformation(grid, geographic)
    to_grid = osr.CoordinateTransformation(geographic, grid)
    east0, north0, _ = to_grid.TransformPoint(171.0, -41.0)

    def degrees(x, y):
        lon, lat, _ = to_degrees.TransformPoint(east0 + 1000 * x, north0 - 1000 * y)
        return lat, lon

    def ref(match):
        x, y = float(match.group(2)), float(match.group(3))
        lat, lon = degrees(x, y)
        return f"REF/{match.group(1)},{match.group(2)},{match.group(3)},{lat:.12f},{lon:.12f}"

    text = text.replace("PR=MERCATOR", "PR=TRANSVERSE MERCATOR").replace("PP=-41.0", "PP=173.0")
    text = re.sub(r"REF/(\d+),([\d.]+),([\d.]+),[-\d.]+,[-\d.]+", ref, text)
    text = re.sub(r"\r\nPLY/[^\r]*", "", text)
    head = text.encode("latin-1") + data[end:offsets[0]]
    body = bytearray(head)
    starts = []
    for row in rows:
        starts.append(len(body))
        body += row
    new_index = len(body)
    for start in starts:
        body += struct.pack(">I", start)
    body += struct.pack(">I", new_index)
    open(into, "wb").write(bytes(body))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    converter = os.path.join(build, "zmt2conv")
    here = os.path.dirname(os.path.abspath(__file__))
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(build, "tests", "craft_charts"), folder], check=True, stdout=subprocess.DEVNULL)
        charts = {
            "bundled chart (Mercator)": os.path.join(here, "..", "data", "NZ61401.KAP"),
            "small chart (Mercator)": os.path.join(folder, "small-intact.kap"),
        }
        transverse_mercator(charts["small chart (Mercator)"], os.path.join(folder, "tm.kap"))
        charts["small chart (transverse Mercator)"] = os.path.join(folder, "tm.kap")
        for label, chart in charts.items():
            out = os.path.join(folder, "out-" + str(len(os.listdir(folder))))
            os.mkdir(out)
            run = subprocess.run([converter, "export", "-q", "--format", "png", "--calibration", "-o", out, chart],
                                 capture_output=True, text=True)
            calibration = os.path.join(out, os.path.splitext(os.path.basename(chart))[0] + ".map")
            if run.returncode != 0 or not os.path.exists(calibration):
                print(f"{label}: no calibration written ({run.returncode}): {run.stderr.strip()}")
                failures += 1
                continue
            worst, count = worst_distance(chart, calibration)
            verdict = "ok" if worst <= LIMIT else "FAIL"
            failures += worst > LIMIT
            print(f"{label}: {count} ground control points, the farthest {worst:.6f} pixels from its place: {verdict}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
