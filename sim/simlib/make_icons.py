#!/usr/bin/python3
"""Draws the icons the screen pages name into a folder (the unit's
/app/icon): simple shapes with the name's initials, transparent around."""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

# name: (width, height, colour)
ICONS = {
    "4g.png": (24, 24, "#3fa7ff"),
    "Devinfo.png": (100, 100, "#2a82e4"),
    "TwoPoint.png": (48, 48, "#00c0c0"),
    "base.png": (100, 100, "#2a82e4"),
    "battery_low.png": (36, 20, "#ffffff"),
    "bin.png": (48, 48, "#ff4040"),
    "close.png": (48, 48, "#ff4040"),
    "confirm.png": (48, 48, "#20c040"),
    "distance.png": (32, 32, "#ffffff"),
    "distance_model.png": (32, 32, "#ffffff"),
    "distance_model_back.png": (32, 32, "#ffa000"),
    "fixed_small.png": (24, 24, "#20c040"),
    "float_small.png": (24, 24, "#ffa000"),
    "folder_blue.png": (48, 48, "#2a82e4"),
    "folder_gray.png": (48, 48, "#808080"),
    "freset.png": (100, 100, "#ff4040"),
    "hotspot.png": (100, 100, "#20c040"),
    "language.png": (100, 100, "#a040ff"),
    "laser.png": (48, 48, "#ff2020"),
    "laser_2.png": (48, 48, "#ff6060"),
    "laser_eye.png": (40, 40, "#ffffff"),
    "lighting.png": (16, 24, "#ffd000"),
    "lighting2.png": (16, 24, "#20c040"),
    "location.png": (32, 32, "#ff4040"),
    "no_signal.png": (24, 24, "#808080"),
    "point_circle.png": (24, 24, "#ffffff"),
    "point_stake.png": (24, 24, "#ffa000"),
    "polygon_24.png": (24, 24, "#00c0c0"),
    "polyline_24.png": (24, 24, "#00c0c0"),
    "reback.png": (48, 48, "#ffffff"),
    "reboot.png": (80, 80, "#2a82e4"),
    "red_cross.png": (16, 16, "#ff2020"),
    "sat.png": (24, 24, "#ffffff"),
    "searching_small.png": (24, 24, "#808080"),
    "setting.png": (100, 100, "#808080"),
    "shutdown.png": (100, 100, "#ff4040"),
    "shutdown_white.png": (80, 80, "#ffffff"),
    "signal_quality.png": (24, 24, "#20c040"),
    "single_point_small.png": (24, 24, "#ff4040"),
    "static_storage.png": (32, 32, "#ffffff"),
    "target.png": (40, 40, "#00ff00"),
    "target2.png": (40, 40, "#00ff00"),
}


def initials(name):
    stem = name[:-4].replace("_small", "").replace("_24", "")
    parts = [p for p in stem.replace("-", "_").split("_") if p]
    return "".join(p[0] for p in parts[:2]).upper() or "?"


def draw(path, w, h, colour):
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((1, 1, w - 2, h - 2), radius=max(2, min(w, h) // 6), outline=colour, width=max(1, min(w, h) // 12))
    text = initials(os.path.basename(path))
    size = max(8, min(w, h) // 2)
    try:
        font = ImageFont.truetype("DejaVuSans-Bold.ttf", size)
    except OSError:
        font = ImageFont.load_default()
    box = d.textbbox((0, 0), text, font=font)
    d.text(((w - (box[2] - box[0])) / 2 - box[0], (h - (box[3] - box[1])) / 2 - box[1]), text, fill=colour, font=font)
    tmp = path + ".tmp"
    img.save(tmp, "PNG")
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icons.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (w, h, colour) in ICONS.items():
        draw(os.path.join(folder, name), w, h, colour)


if __name__ == "__main__":
    main()
