"""Decodes page PAGE (from 0) of a multi-page image with Pillow, writes it
as a binary PPM (P6), and prints the number of pages and the page's mode.

Usage: /usr/bin/python3 pil_page_to_ppm.py IN PAGE OUT
"""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    frames = getattr(image, "n_frames", 1)
    image.seek(int(sys.argv[2]))
    image.load()
    image.convert("RGB").save(sys.argv[3], format="PPM")
    print(frames, image.mode)
