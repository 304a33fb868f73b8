#!/usr/bin/python3
"""Makes the client's pictures at build time.

  make-pictures.py logo <logo.svg> <logo.png> <logo.ico>
  make-pictures.py pin <geo-alt-fill.svg> <location.png>
  make-pictures.py flags <flag png dir> <output dir> <code>...
  make-pictures.py remember <logo.svg> <font file> <remember.jpg>
  make-pictures.py tray <logo.svg> <output dir>

SVGs are rendered by rsvg-convert (librsvg) at each size they ship in, so small sizes are
drawn for their pixel grid rather than shrunk from a large bitmap; Pillow writes the ICO
and the JPEGs. Run with Debian's /usr/bin/python3, which has python3-pil.
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image, ImageDraw, ImageFont

LOGO_SIZE = 512
ICO_SIZES = (16, 32, 48, 256)
PIN_SIZE = 128
# The client's background colour: area pictures sit on it, so the flags' rounded corners
# and drop shadow (transparent in the source) blend into the page once flattened to JPEG.
PAGE_BACKGROUND = (0x2B, 0x2A, 0x37)
JPEG_QUALITY = 90
CURRENT_UMASK = os.umask(0o022)
os.umask(CURRENT_UMASK)


def fail(message):
    sys.stderr.write("make-pictures: " + message + "\n")
    sys.exit(1)


def rsvg_convert():
    tool = os.environ.get("RSVG_CONVERT") or shutil.which("rsvg-convert")
    if not tool:
        fail("rsvg-convert not found (Debian package librsvg2-bin)")
    return tool


def render_svg(svg_bytes, size):
    """Renders an SVG document to a size x size RGBA image."""
    result = subprocess.run(
        [rsvg_convert(), "--format=png", "--width=%d" % size, "--height=%d" % size],
        input=svg_bytes, stdout=subprocess.PIPE, check=True)
    image = Image.open(io.BytesIO(result.stdout))
    image.load()
    if image.size != (size, size):
        fail("rsvg-convert made %r instead of %dx%d" % (image.size, size, size))
    return image.convert("RGBA")


def save_atomically(path, writer):
    """Writes through a temporary file, so an interrupted build leaves no half file that
    looks up to date."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=directory, suffix=".part")
    os.close(handle)
    try:
        writer(temporary)
        # mkstemp makes the file private; shipped files get the ordinary mode.
        os.chmod(temporary, 0o666 & ~CURRENT_UMASK)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def make_logo(svg_path, png_path, ico_path):
    with open(svg_path, "rb") as source:
        svg = source.read()
    logo = render_svg(svg, LOGO_SIZE)
    save_atomically(png_path, lambda path: logo.save(path, format="PNG", optimize=True))
    frames = [render_svg(svg, size) for size in ICO_SIZES]
    largest = frames[-1]
    save_atomically(ico_path, lambda path: largest.save(
        path, format="ICO", sizes=[(size, size) for size in ICO_SIZES],
        append_images=frames[:-1]))


def make_pin(svg_path, png_path):
    with open(svg_path, "rb") as source:
        svg = source.read()
    # Bootstrap Icons paint with currentColor, which librsvg resolves to black.
    if b"currentColor" not in svg:
        fail("%s does not paint with currentColor; cannot recolour it" % svg_path)
    pin = render_svg(svg.replace(b"currentColor", b"#FFFFFF"), PIN_SIZE)
    save_atomically(png_path, lambda path: pin.save(path, format="PNG", optimize=True))


def flatten_flag(source_path):
    flag = Image.open(source_path).convert("RGBA")
    # The flags are drawn centred on a larger transparent canvas; keep only the drawing.
    box = flag.getchannel("A").getbbox()
    if box is None:
        fail("%s is empty" % source_path)
    flag = flag.crop(box)
    page = Image.new("RGBA", flag.size, PAGE_BACKGROUND + (255,))
    page.alpha_composite(flag)
    return page.convert("RGB")


def make_flags(source_dir, output_dir, codes):
    if not codes:
        fail("no country codes given")
    for code in codes:
        picture = flatten_flag(os.path.join(source_dir, code + ".png"))
        # Full-resolution colour (no 4:2:0 subsampling): flags are hard colour edges,
        # which subsampling smears into fringes.
        save_atomically(os.path.join(output_dir, code + ".jpg"), lambda path: picture.save(
            path, format="JPEG", quality=JPEG_QUALITY, subsampling=0, optimize=True))


# The remember-me poster fills the whole window whatever its shape, cut to cover it, so
# everything that matters sits in a centre band that every window keeps.
POSTER_SIZE = (1080, 1920)
# Shipped smaller: the window is at most 800 pixels high, and the client keeps the picture
# in memory while the page is shown.
POSTER_SHIPPED = (720, 1280)
POSTER_TOP = (0x1F, 0x1F, 0x32)
POSTER_BOTTOM = (0x3B, 0x3A, 0x4F)
POSTER_ACCENT = (0xCF, 0x9A, 0x17)
POSTER_LOGO = 360
POSTER_LINES = (
    # text, size, colour
    ("记住Orvan", 120, POSTER_ACCENT),
    ("Remember Orvan", 64, (255, 255, 255)),
    ("", 40, None),
    ("一键加速，畅享全球网络", 52, (255, 255, 255)),
    ("One click to a faster, wider internet", 40, (200, 200, 210)),
)


def make_remember(logo_svg_path, font_path, jpg_path):
    width, height = POSTER_SIZE
    poster = Image.new("RGB", POSTER_SIZE)
    draw = ImageDraw.Draw(poster)
    for y in range(height):
        t = y / (height - 1)
        draw.line([(0, y), (width, y)], fill=tuple(
            round(a + (b - a) * t) for a, b in zip(POSTER_TOP, POSTER_BOTTOM)))
    centre_x = width // 2
    logo_centre_y = height // 2 - 300
    # Rings around the logo, as the connect control glows.
    for step, alpha in ((320, 40), (260, 70), (210, 110)):
        ring = Image.new("RGBA", POSTER_SIZE, (0, 0, 0, 0))
        ImageDraw.Draw(ring).ellipse(
            [centre_x - step, logo_centre_y - step, centre_x + step, logo_centre_y + step],
            outline=POSTER_ACCENT + (alpha,), width=6)
        poster.paste(ring, (0, 0), ring)
    with open(logo_svg_path, "rb") as source:
        logo = render_svg(source.read(), POSTER_LOGO)
    poster.paste(logo, (centre_x - POSTER_LOGO // 2, logo_centre_y - POSTER_LOGO // 2), logo)
    y = logo_centre_y + 360
    for text, size, colour in POSTER_LINES:
        font = ImageFont.truetype(font_path, size)
        if text:
            draw.text((centre_x, y), text, font=font, fill=colour, anchor="mt")
        y += int(size * 1.5)
    shipped = poster.resize(POSTER_SHIPPED, Image.LANCZOS)
    save_atomically(jpg_path, lambda path: shipped.save(
        path, format="JPEG", quality=JPEG_QUALITY, optimize=True))


# The tray icon, one look per connection state, each for dark and for light panels. All
# are the logo's mark, its ring crossed by the bolt, without the tile: at tray size the
# tile would be a dark square on a dark panel. The looks differ in shape as well as in
# colour, so they stay apart on any panel and for any eye:
#   disconnected  the mark alone, dimmed to the panel's quiet text colour;
#   connecting    the ring broken into arcs, the bolt in the accent colour;
#   connected     the mark in white on an accent disc, the logo's centre cut round.
# Panels are dark (GNOME's top bar, most docks) or light (a light KDE or macOS menu bar):
# the dimmed mark and the arcs take white on the one and the logo's dark colour on the
# other. Each picture is rendered at each size trays ask for (22 on most Linux panels,
# 16 and 32 elsewhere, their doubles on high-density screens).
TRAY_SIZES = (16, 22, 32, 44, 64)
TRAY_LOOKS = ("disconnected", "connecting", "connected")
TRAY_PANELS = {
    # panel: (ink, dimmed ink opacity)
    "dark": ("#FFFFFF", 0.6),
    "light": ("#2B2A37", 0.6),
}
SVG_NAMESPACE = "{http://www.w3.org/2000/svg}"


def logo_mark(logo_svg):
    """The ring (centre, radius, stroke width) and the bolt (path, width of the gap cut
    around it) of the logo, so the tray follows the logo when it is redrawn."""
    root = ElementTree.fromstring(logo_svg)
    ring = root.find(SVG_NAMESPACE + "circle")
    paths = root.findall(SVG_NAMESPACE + "path")
    if ring is None or not paths:
        fail("the logo has no ring (circle) or no bolt (path)")
    cut = paths[0]  # drawn first, wide, to cut the gap into the ring
    return {
        "cx": float(ring.get("cx")), "cy": float(ring.get("cy")), "r": float(ring.get("r")),
        "ring_width": float(ring.get("stroke-width")),
        "bolt": cut.get("d"), "gap": float(cut.get("stroke-width")),
    }


def tray_svg(mark, look, panel):
    ink, dimmed = TRAY_PANELS[panel]
    cx, cy, r, width = mark["cx"], mark["cy"], mark["r"], mark["ring_width"]
    outer = r + width / 2
    disc = outer + 12
    # The view is the disc's square, so every look sits at the same place and size.
    view = "%g %g %g %g" % (cx - disc, cy - disc, 2 * disc, 2 * disc)
    bolt = mark["bolt"]
    gap = (f'<mask id="gap" maskUnits="userSpaceOnUse" x="0" y="0" width="512" height="512">'
           f'<rect x="0" y="0" width="512" height="512" fill="#FFFFFF"/>'
           f'<path d="{bolt}" fill="#000000" stroke="#000000" stroke-width="{mark["gap"]:g}" '
           f'stroke-linejoin="round"/></mask>')
    ring_colour, ring_opacity, bolt_colour, bolt_opacity, dashes, background = {
        "disconnected": (ink, dimmed, ink, dimmed, "", ""),
        # Four arcs with gaps as wide as the ring is thick.
        "connecting": (ink, 1.0, "#CF9A17", 1.0,
                       'stroke-dasharray="%g %g" stroke-dashoffset="%g"' % (
                           2 * 3.14159265 * r / 4 - width, width, -width / 2), ""),
        "connected": ("#FFFFFF", 1.0, "#FFFFFF", 1.0, "",
                      f'<circle cx="{cx:g}" cy="{cy:g}" r="{disc:g}" fill="#CF9A17"/>'),
    }[look]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{view}">'
            f'<defs>{gap}</defs>{background}'
            f'<circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" fill="none" stroke="{ring_colour}" '
            f'stroke-opacity="{ring_opacity:g}" stroke-width="{width:g}" {dashes} '
            f'mask="url(#gap)"/>'
            f'<path d="{bolt}" fill="{bolt_colour}" fill-opacity="{bolt_opacity:g}" '
            f'stroke="{bolt_colour}" stroke-opacity="{bolt_opacity:g}" stroke-width="4" '
            f'stroke-linejoin="round"/></svg>').encode()


def make_tray(logo_svg_path, output_dir):
    with open(logo_svg_path, "rb") as source:
        mark = logo_mark(source.read())
    for look in TRAY_LOOKS:
        for panel in TRAY_PANELS:
            svg = tray_svg(mark, look, panel)
            for size in TRAY_SIZES:
                picture = render_svg(svg, size)
                name = "%s-%s-%d.png" % (look, panel, size)
                save_atomically(os.path.join(output_dir, name),
                                lambda path: picture.save(path, format="PNG", optimize=True))


def main(argv):
    if len(argv) >= 2 and argv[1] == "logo" and len(argv) == 5:
        make_logo(argv[2], argv[3], argv[4])
    elif len(argv) >= 2 and argv[1] == "pin" and len(argv) == 4:
        make_pin(argv[2], argv[3])
    elif len(argv) >= 2 and argv[1] == "flags" and len(argv) >= 4:
        make_flags(argv[2], argv[3], argv[4:])
    elif len(argv) >= 2 and argv[1] == "remember" and len(argv) == 5:
        make_remember(argv[2], argv[3], argv[4])
    elif len(argv) >= 2 and argv[1] == "tray" and len(argv) == 4:
        make_tray(argv[2], argv[3])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
