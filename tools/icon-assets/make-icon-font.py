# Builds the client's icon font (family "OrvanIcons") from Bootstrap Icons SVGs.
#
#   fontforge -quiet -script make-icon-font.py <bootstrap-icons svg dir> <output.ttf>
#
# Runs inside FontForge's own interpreter: the fontforge module is built in there, while
# a python3 found on PATH may lack it.
#
# The pages draw these glyphs by code point, so the code points are part of the client's
# interface and must not move.
import sys

import fontforge
import psMat

GLYPHS = [
    # code point, glyph name, Bootstrap Icons file (without .svg)
    (0xE607, "home", "house-door-fill"),
    (0xE613, "promotion", "gift-fill"),
    (0xE619, "account", "person-fill"),
    # the account page's rows and dialog fields
    (0xE621, "lock", "lock-fill"),
    (0xE622, "web", "globe"),
    (0xE623, "contact", "headset"),
    (0xE624, "remember", "bookmark-star-fill"),
    (0xE625, "language", "translate"),
    (0xE626, "startup", "power"),
    (0xE627, "upgrade", "arrow-repeat"),
]

# One em of 1024 units split 896/128, so that a glyph set at N pixels is an N x N square
# sitting on the text baseline like a capital letter with a shallow descent; the icons'
# 16 x 16 design grid maps onto that square exactly (64 units per grid step).
EM = 1024
ASCENT = 896
DESCENT = EM - ASCENT
# Most of the icons keep one grid step (64 units) clear on every side; the few drawn to the
# very edge of their grid (gift-fill) are shrunk into the same margin, so neighbouring
# icons do not touch and all of them look the same size.
MARGIN = 64


def fail(message):
    sys.stderr.write("make-icon-font: " + message + "\n")
    sys.exit(1)


def set_metrics(font):
    font.em = EM
    font.ascent = ASCENT
    font.descent = DESCENT
    # Absolute values everywhere (no offsets from the glyph bounds), so every platform
    # gets the same line box: exactly one em, nothing clipped, nothing added.
    font.os2_winascent_add = False
    font.os2_windescent_add = False
    font.os2_typoascent_add = False
    font.os2_typodescent_add = False
    font.hhea_ascent_add = False
    font.hhea_descent_add = False
    font.os2_winascent = ASCENT
    font.os2_windescent = DESCENT
    font.os2_typoascent = ASCENT
    font.os2_typodescent = -DESCENT
    font.os2_typolinegap = 0
    font.os2_use_typo_metrics = True
    font.hhea_ascent = ASCENT
    font.hhea_descent = -DESCENT
    font.hhea_linegap = 0


def set_names(font):
    font.fontname = "OrvanIcons"
    font.familyname = "OrvanIcons"
    font.fullname = "OrvanIcons"
    font.weight = "Regular"
    font.version = "1.0"
    font.copyright = ("Glyph outlines from Bootstrap Icons, Copyright (c) 2019-2021 "
                      "The Bootstrap Authors, MIT License.")
    font.os2_vendor = "ORVN"
    for key, value in (
        ("License", "MIT License. Glyph outlines from Bootstrap Icons "
                    "(https://icons.getbootstrap.com/), Copyright (c) 2019-2021 "
                    "The Bootstrap Authors."),
        ("License URL", "https://opensource.org/licenses/MIT"),
    ):
        font.appendSFNTName("English (US)", key, value)


def import_glyph(font, code, name, svg_path):
    glyph = font.createChar(code, name)
    glyph.importOutlines(svg_path)
    if len(glyph.foreground) == 0:
        fail("%s has no outlines" % svg_path)
    # SVG paths come in with arbitrary winding; TrueType wants outer contours clockwise
    # and holes counter-clockwise, or rasterisers fill holes and drop shapes.
    glyph.removeOverlap()
    glyph.correctDirection()
    glyph.addExtrema()
    glyph.round()
    # FontForge maps the SVG's 16-unit height onto the em with the top at the ascent;
    # check it did, rather than ship a glyph that sits outside its line box.
    xmin, ymin, xmax, ymax = glyph.boundingBox()
    if xmin < 0 or xmax > EM or ymin < -DESCENT or ymax > ASCENT:
        fail("%s imported outside the em square: %r" % (svg_path, glyph.boundingBox()))
    if max(xmax - xmin, ymax - ymin) < EM / 2:
        fail("%s imported at an unexpected scale: %r" % (svg_path, glyph.boundingBox()))
    inner = EM - 2 * MARGIN
    scale = min(1.0, inner / (xmax - xmin), inner / (ymax - ymin))
    if scale < 1.0:
        centre_x, centre_y = EM / 2, (ASCENT - DESCENT) / 2
        glyph.transform(psMat.compose(psMat.translate(-centre_x, -centre_y),
                                      psMat.compose(psMat.scale(scale),
                                                    psMat.translate(centre_x, centre_y))))
        glyph.round()
    # The design grid's margin becomes the side bearings.
    glyph.width = EM


def main(argv):
    if len(argv) != 3:
        fail("usage: make-icon-font.py <svg dir> <output.ttf>")
    svg_dir, output = argv[1], argv[2]

    font = fontforge.font()
    font.encoding = "UnicodeBmp"
    set_metrics(font)
    set_names(font)

    notdef = font.createChar(-1, ".notdef")
    notdef.width = EM
    space = font.createChar(0x20, "space")
    space.width = EM // 4

    for code, name, source in GLYPHS:
        import_glyph(font, code, name, "%s/%s.svg" % (svg_dir, source))

    font.generate(output, flags=("no-FFTM-table", "omit-instructions"))


main(sys.argv)
