#!/usr/bin/python3
"""Makes the macOS bundle's icon at build time.

  make-icns.py <logo.svg> <orvan.icns>

The logo is drawn once at 1024 pixels (the largest size macOS asks for) by rsvg-convert,
named by RSVG_CONVERT as for the client's other pictures; Pillow writes every smaller size
of the ICNS from it.
"""
import io
import os
import subprocess
import sys

from PIL import Image

LARGEST = 1024


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    svg, icns = sys.argv[1:]
    drawn = subprocess.run([os.environ.get("RSVG_CONVERT", "rsvg-convert"), "--format=png",
                            f"--width={LARGEST}", f"--height={LARGEST}", svg],
                           stdout=subprocess.PIPE, check=True).stdout
    with Image.open(io.BytesIO(drawn)) as logo:
        partial = icns + ".part"
        logo.convert("RGBA").save(partial, format="ICNS")
    os.replace(partial, icns)


if __name__ == "__main__":
    main()
