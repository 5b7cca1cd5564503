"""Decodes an image with Pillow and writes it as a binary PPM (P6).

Usage: /usr/bin/python3 pil_to_ppm.py IN OUT
"""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    image.load()
    image.convert("RGB").save(sys.argv[2], format="PPM")
