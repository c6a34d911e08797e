#!/usr/bin/python3
"""Draws the logo pictures and cuts the logo font for the interface's public folder.

Needs Debian's python3-pil, python3-fonttools and python3-brotli. The output is committed;
run this only to change the artwork.
"""
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw

PUBLIC = Path(__file__).resolve().parent.parent / "public"
RED = (220, 38, 38, 255)
AMBER = (245, 158, 11, 255)
WHITE = (255, 255, 255, 255)


def draw_icon(size: int) -> Image.Image:
    """A red disc with a white page whose lower half is squeezed: a PDF made smaller."""
    scale = 4
    big = size * scale
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse((0, 0, big - 1, big - 1), fill=RED)
    u = big / 16
    draw.rounded_rectangle((5 * u, 3.5 * u, 11 * u, 9 * u), radius=0.8 * u, fill=WHITE)
    draw.polygon([(5 * u, 9 * u), (11 * u, 9 * u), (9.5 * u, 12.5 * u), (6.5 * u, 12.5 * u)], fill=WHITE)
    draw.rectangle((6.2 * u, 5 * u, 9.8 * u, 5.6 * u), fill=RED)
    draw.rectangle((6.2 * u, 6.6 * u, 9.8 * u, 7.2 * u), fill=RED)
    draw.ellipse((12 * u, 1.5 * u, 14.5 * u, 4 * u), fill=AMBER)
    return image.resize((size, size), Image.LANCZOS)


def cut_font(source: str, target: Path) -> None:
    options = subset.Options()
    options.flavor = "woff2"
    options.name_IDs = [0, 1, 2, 13, 14]
    options.layout_features = ["kern", "liga"]
    font = TTFont(source)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
    subsetter.subset(font)
    # A changed font must not carry the original family name.
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):
            record.string = "Velloma Logo"
        elif record.nameID == 6:
            record.string = "VellomaLogo"
    font.flavor = "woff2"
    font.save(target)


if __name__ == "__main__":
    draw_icon(64).save(PUBLIC / "velloma-logo.png", optimize=True)
    draw_icon(256).save(PUBLIC / "velloma-icon.png", optimize=True)
    cut_font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", PUBLIC / "assets/fonts/Velloma-Logo.woff2")
