#!/usr/bin/env bash
# The figures of docs/colour-quality.md: four pictures converted with the default colours, with
# --colours best and with --colours best --dither, each stored level measured by
# build/bench/colour_quality against the same level resampled at 24 bits, and against
# pngquant's 256 colours on that level. The pictures:
#   chart.kap     the bundled chart tests/data/NZ61401.KAP (10517 x 6966, 15 colours)
#   scan.jpg      the chart exported as JPEG (quality 90): a 24-bit "scanned map"
#   relief.tif    a shaded relief map: a fractal DEM coloured by gdaldem color-relief and shaded
#                 by gdaldem hillshade (4000 x 3000)
#   photo.png     a photo-like picture: fractal textures, soft gradients and sensor noise
#                 (3000 x 2000, 6 Mpx; also the 24-bit picture of the speed figures)
# and docs/colour-levels.png, the same area of the chart's 25 % level from both files.
#
# Usage: bench/colour_figures.sh [BUILD_DIR]     (default build; needs zmt2conv and
#        bench/colour_quality built, pngquant, gdaldem, ImageMagick and Debian's python3 with
#        numpy and GDAL)
# Environment: BENCH_WORK (inputs and outputs, kept for the next run; default
# /var/tmp/zmt2-colour), FIGURES_ONLY="chart scan" (a subset of the pictures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
conv=$build/zmt2conv
quality=$build/bench/colour_quality
work=${BENCH_WORK:-/var/tmp/zmt2-colour}
python=/usr/bin/python3
for tool in "$conv" "$quality"; do
  [ -x "$tool" ] || { echo "colour_figures: $tool not found; build it first" >&2; exit 2; }
done
mkdir -p "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1

[ -f chart.kap ] || cp "$root/tests/data/NZ61401.KAP" chart.kap
[ -f scan.jpg ] || "$conv" export -q --format jpeg --quality 90 -o scan.jpg chart.kap

if [ ! -f relief.tif ]; then
  "$python" - <<'PY'
import numpy as np
from osgeo import gdal
rng = np.random.default_rng(7)
h, w = 3000, 4000
# 1/f^2 spectrum: hills and valleys at every scale, like a real terrain
fy = np.fft.fftfreq(h)[:, None]
fx = np.fft.rfftfreq(w)[None, :]
f = np.sqrt(fx * fx + fy * fy)
f[0, 0] = 1
spectrum = (rng.normal(size=f.shape) + 1j * rng.normal(size=f.shape)) / f ** 2.1
dem = np.fft.irfft2(spectrum, s=(h, w))
dem = (dem - dem.min()) / (dem.max() - dem.min()) * 2400 - 300
out = gdal.GetDriverByName("GTiff").Create("dem.tif", w, h, 1, gdal.GDT_Float32)
out.SetGeoTransform((170.0, 25.0 / 111000, 0, -41.0, 0, -25.0 / 111000))
out.GetRasterBand(1).WriteArray(dem.astype(np.float32))
out = None
PY
  cat > ramp.txt <<'RAMP'
-300 20 60 140
0 90 160 210
1 60 130 60
300 120 170 80
800 200 190 110
1400 150 110 70
2000 230 230 230
2100 255 255 255
RAMP
  gdaldem color-relief -q dem.tif ramp.txt colour.tif
  gdaldem hillshade -q -s 111120 -z 2 dem.tif shade.tif
  "$python" - <<'PY'
import numpy as np
from osgeo import gdal
colour = gdal.Open("colour.tif").ReadAsArray().astype(np.float32)
shade = gdal.Open("shade.tif").ReadAsArray().astype(np.float32)
shade[shade == 0] = 180  # hillshade leaves the border empty
lit = np.clip(colour * (0.35 + 0.65 * shade / 255.0)[None, :, :] * 1.15, 0, 255).astype(np.uint8)
out = gdal.GetDriverByName("GTiff").Create("relief.tif", lit.shape[2], lit.shape[1], 3, gdal.GDT_Byte,
                                           ["PHOTOMETRIC=RGB", "COMPRESS=DEFLATE"])
for b in range(3):
    out.GetRasterBand(b + 1).WriteArray(lit[b])
out = None
PY
  rm -f dem.tif colour.tif shade.tif ramp.txt
fi

if [ ! -f photo.png ]; then
  "$python" - <<'PY'
import numpy as np
from osgeo import gdal
rng = np.random.default_rng(11)
h, w = 2000, 3000
def fractal(exponent):
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.rfftfreq(w)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1
    n = np.fft.irfft2((rng.normal(size=f.shape) + 1j * rng.normal(size=f.shape)) / f ** exponent, s=(h, w))
    return (n - n.mean()) / n.std()
y = np.linspace(0, 1, h)[:, None]
x = np.linspace(0, 1, w)[None, :]
# a sky graded to the horizon, a textured foreground, a round warm object with soft light
sky = np.stack([90 + 90 * y + 0 * x, 140 + 70 * y + 0 * x, 220 - 20 * y + 0 * x])
ground = np.stack([110 + 25 * fractal(1.2), 95 + 30 * fractal(1.3), 50 + 20 * fractal(1.1)])
horizon = 0.55 + 0.05 * fractal(1.8)
mask = 1 / (1 + np.exp(-(y - horizon) * 300))
picture = sky * (1 - mask) + ground * mask * (0.7 + 0.5 * (y - 0.5))
d = np.sqrt((x - 0.3) ** 2 * 2.25 + (y - 0.35) ** 2)
ball = np.clip(1.2 - d / 0.12, 0, 1)
light = np.clip(1.3 - np.sqrt((x - 0.27) ** 2 * 2.25 + (y - 0.31) ** 2) / 0.12, 0.2, 1.3)
for c, base in enumerate((220, 80, 40)):
    picture[c] = picture[c] * (1 - np.minimum(ball * 4, 1)) + base * light * np.minimum(ball * 4, 1)
picture += rng.normal(scale=3.0, size=picture.shape)  # sensor noise
picture = np.clip(picture, 0, 255).astype(np.uint8)
out = gdal.GetDriverByName("MEM").Create("", w, h, 3, gdal.GDT_Byte)
for b in range(3):
    out.GetRasterBand(b + 1).WriteArray(picture[b])
gdal.GetDriverByName("PNG").CreateCopy("photo.png", out)
PY
  rm -f photo.png.aux.xml
fi

pictures=${FIGURES_ONLY:-chart scan relief photo}
input_of() { case $1 in chart) echo chart.kap ;; scan) echo scan.jpg ;; relief) echo relief.tif ;; photo) echo photo.png ;; esac; }

# One table a picture: each level's PSNR and mean colour error with each setting, pngquant's,
# both after a 3 x 3 blur, and the pixels of pure magenta (the default's fixed entry).
table=$work/colour-quality-table.md
: >"$table"
for picture in $pictures; do
  input=$(input_of "$picture")
  [ -f "$picture-default.zmt2" ] || "$conv" convert -q -o "$picture-default.zmt2" "$input"
  [ -f "$picture-best.zmt2" ] || "$conv" convert -q --colours best -o "$picture-best.zmt2" "$input"
  [ -f "$picture-dither.zmt2" ] || "$conv" convert -q --colours best --dither -o "$picture-dither.zmt2" "$input"
  echo "== $picture" >&2
  "$quality" "$input" "$picture-default.zmt2" --pngquant >"$picture-default.txt"
  for setting in best dither; do
    "$quality" "$input" "$picture-$setting.zmt2" >"$picture-$setting.txt"
    "$quality" "$input" "$picture-$setting.zmt2" --blur >"$picture-$setting-blur.txt"
  done
  "$python" - "$picture" "$input" >>"$table" <<'PY'
import re, sys
picture, source = sys.argv[1:]
def rows(name):
    out = []
    for line in open(name):
        m = re.match(r" *(\d+)% +(\d+ x \d+) +([\d.]+) dB +([\d.]+)(?: +pngquant +([\d.]+) dB +([\d.]+))? +magenta (\d+) (\d+)", line)
        out.append(m.groups())
    return out
default, best, dither = (rows(f"{picture}-{s}.txt") for s in ("default", "best", "dither"))
best_blur, dither_blur = (rows(f"{picture}-{s}-blur.txt") for s in ("best", "dither"))
print(f"\n### {picture} ({source})\n")
print("| level | size | default | best | best --dither | pngquant | best, blurred | best --dither, blurred | magenta pixels: default / best / dither (24-bit) |")
print("|---|---|---|---|---|---|---|---|---|")
pair = lambda psnr, error: f"{psnr} / {error}"
for d, b, t, bb, tb in zip(default, best, dither, best_blur, dither_blur):
    print(f"| {d[0]} % | {d[1]} | {pair(d[2], d[3])} | {pair(b[2], b[3])} | {pair(t[2], t[3])} | {pair(d[4], d[5])} "
          f"| {pair(bb[2], bb[3])} | {pair(tb[2], tb[3])} | {d[6]} / {b[6]} / {t[6]} ({d[7]}) |")
PY
done
echo "table: $table" >&2

# The chart's 25 % level both ways: the same 600 x 400 crop from each file, side by side.
if [[ " $pictures " == *" chart "* ]]; then
  for setting in default best; do
    "$quality" chart.kap "chart-$setting.zmt2" --save-level 25 "level25-$setting.png" >/dev/null
  done
  crop=600x400+1950+880
  convert level25-default.png -crop "$crop" +repage -bordercolor white -border 4 \
    -gravity north -splice 0x24 -font DejaVu-Sans -pointsize 16 -annotate +0+4 "default (compatible)" a.png
  convert level25-best.png -crop "$crop" +repage -bordercolor white -border 4 \
    -gravity north -splice 0x24 -font DejaVu-Sans -pointsize 16 -annotate +0+4 "--colours best" b.png
  convert a.png b.png +append -strip "$root/docs/colour-levels.png"
  rm -f a.png b.png
  echo "picture: $root/docs/colour-levels.png" >&2
fi
