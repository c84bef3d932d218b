#!/usr/bin/env python3
"""Writes the launcher's drawn images as SVG sources: the logo and the two backdrops.

The drawings are generated (seeded, so every run gives the same files); scripts/render-art.sh
turns them into the PNG and JPEG files the page serves.
"""
import math
import random
from pathlib import Path

HERE = Path(__file__).resolve().parent
W, H = 1920, 1080

MARK = """
  <path d="M2.5 6.5h12.5L24 29.5V43z" fill="url(#ml)"/>
  <path d="M45.5 6.5H33L24 29.5V43z" fill="url(#mr)"/>
  <path d="M15 6.5 24 29.5 33 6.5 29.5 6.5 24 20.5 18.5 6.5z" fill="#065F46" opacity=".4"/>
  <path d="M24 2.5 27.5 7 24 11.5 20.5 7z" fill="#ECFDF5"/>"""

MARK_DEFS = """
    <linearGradient id="ml" x1="0" y1="0" x2="0.4" y2="1">
      <stop offset="0" stop-color="#A7F3D0"/><stop offset="1" stop-color="#34D399"/>
    </linearGradient>
    <linearGradient id="mr" x1="1" y1="0" x2="0.6" y2="1">
      <stop offset="0" stop-color="#10B981"/><stop offset="1" stop-color="#047857"/>
    </linearGradient>"""


def skyline(rng, y_base, amp, block, x0=-40, x1=W + 40, rough=0.6, peaks=None):
    """A blocky ridge: a closed path whose top is a random walk on a block grid."""
    pts = []
    x = x0
    y = y_base
    while x < x1:
        target = y_base
        if peaks:
            for px, ph, pw in peaks:
                target -= ph * math.exp(-((x - px) / pw) ** 2)
        y += (target - y) * 0.35 + rng.uniform(-amp, amp) * rough
        yq = round(y / block) * block
        pts.append((x, yq))
        x += block * rng.choice([1, 1, 2, 2, 3])
    d = f"M{x0} {H + 10}"
    prev_y = None
    for i, (px, py) in enumerate(pts):
        nx = pts[i + 1][0] if i + 1 < len(pts) else x1
        if prev_y is None:
            d += f" L{px} {py}"
        else:
            d += f" L{px} {prev_y} L{px} {py}"
        d += f" L{nx} {py}"
        prev_y = py
    d += f" L{x1} {H + 10} Z"
    return d, pts


def blocky_tree(x, ground, s, leaf, trunk):
    out = [f'<rect x="{x + s}" y="{ground - 3 * s}" width="{s}" height="{3 * s}" fill="{trunk}"/>']
    out.append(f'<rect x="{x}" y="{ground - 5 * s}" width="{3 * s}" height="{2 * s}" fill="{leaf}"/>')
    out.append(f'<rect x="{x + s * 0.5}" y="{ground - 6 * s}" width="{2 * s}" height="{s}" fill="{leaf}"/>')
    return "".join(out)


def backdrop_default():
    rng = random.Random(7)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">',
             "<!-- Backdrop of ordinary modes: a voxel valley at dusk under an emerald sky. -->",
             "<defs>",
             """<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#04070b"/><stop offset=".45" stop-color="#0a231d"/>
      <stop offset=".62" stop-color="#17503f"/><stop offset=".75" stop-color="#0d2a22"/><stop offset="1" stop-color="#05090a"/>
    </linearGradient>
    <radialGradient id="glow" cx="1114" cy="600" r="760" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#6ee7b7" stop-opacity=".55"/><stop offset=".35" stop-color="#10b981" stop-opacity=".22"/>
      <stop offset="1" stop-color="#10b981" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="moonglow" cx="1430" cy="250" r="260" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#d1fae5" stop-opacity=".35"/><stop offset="1" stop-color="#d1fae5" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="portal" cx="1114" cy="600" r="150" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#a7f3d0" stop-opacity=".9"/><stop offset=".4" stop-color="#34d399" stop-opacity=".45"/>
      <stop offset="1" stop-color="#34d399" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="water" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1b5c49"/><stop offset="1" stop-color="#06100d"/>
    </linearGradient>
    <linearGradient id="floor" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#060b0a" stop-opacity="0"/><stop offset="1" stop-color="#030506"/>
    </linearGradient>""",
             "</defs>",
             f'<rect width="{W}" height="{H}" fill="url(#sky)"/>',
             f'<rect width="{W}" height="{H}" fill="url(#glow)"/>']
    # stars: small squares, denser at the top
    for _ in range(260):
        x = rng.uniform(0, W)
        y = rng.uniform(0, H * 0.5) ** 1.15 / (H * 0.5) ** 0.15
        s = rng.choice([2, 2, 3, 4])
        a = rng.uniform(.15, .7) * (1 - y / (H * 0.55))
        parts.append(f'<rect x="{x:.0f}" y="{y:.0f}" width="{s}" height="{s}" fill="#e6fff4" opacity="{max(a, 0.05):.2f}"/>')
    # square moon
    parts.append(f'<rect width="{W}" height="{H}" fill="url(#moonglow)"/>')
    parts.append('<rect x="1385" y="205" width="90" height="90" fill="#e8fff5"/>')
    parts.append('<rect x="1400" y="220" width="20" height="20" fill="#c9f2df"/><rect x="1440" y="255" width="25" height="20" fill="#c9f2df"/>')
    # ridges from far to near
    layers = [
        (560, 18, 24, "#1d4a3e", [(300, 220, 260), (1650, 260, 300)]),
        (640, 22, 32, "#133429", [(700, 180, 300), (1500, 140, 220)]),
        (720, 26, 40, "#0b2019", [(200, 160, 260), (1850, 190, 240)]),
    ]
    for y, amp, block, col, peaks in layers:
        d, _ = skyline(rng, y, amp, block, peaks=peaks)
        parts.append(f'<path d="{d}" fill="{col}"/>')
    # lake reflecting the glow
    parts.append('<rect x="760" y="700" width="760" height="40" fill="url(#water)" opacity=".85"/>')
    for i in range(9):
        yy = 708 + i * 4
        parts.append(f'<rect x="{930 + rng.randint(-40, 40)}" y="{yy}" width="{rng.randint(140, 360)}" height="2" fill="#6ee7b7" opacity="{0.35 - i * 0.03:.2f}"/>')
    # the lit portal at the focus point
    parts.append('<rect width="1920" height="1080" fill="url(#portal)" opacity=".9"/>')
    parts.append('<g><rect x="1066" y="520" width="96" height="160" fill="#0a1512"/>'
                 '<rect x="1082" y="536" width="64" height="128" fill="#5eead4" opacity=".85"/>'
                 '<rect x="1090" y="544" width="48" height="112" fill="#a7f3d0" opacity=".75"/>'
                 '<rect x="1050" y="672" width="128" height="16" fill="#0a1512"/></g>')
    # near ridge with trees
    d, pts = skyline(rng, 790, 30, 48, peaks=[(250, 120, 260), (1750, 130, 260)])
    parts.append(f'<path d="{d}" fill="#07120e"/>')
    for px, py in pts:
        if rng.random() < 0.3 and not (900 < px < 1350):
            parts.append(blocky_tree(px, py, rng.choice([14, 16, 18]), "#0b1f17", "#08100c"))
    d, _ = skyline(rng, 900, 20, 60, peaks=[(100, 90, 200), (1850, 80, 200)])
    parts.append(f'<path d="{d}" fill="#050b09"/>')
    parts.append(f'<rect y="{H * 0.62:.0f}" width="{W}" height="{H * 0.38:.0f}" fill="url(#floor)"/>')
    parts.append("</svg>")
    return "\n".join(parts)


def firework(cx, cy, r, color, rng, rays=18):
    out = [f'<circle cx="{cx}" cy="{cy}" r="{r * 1.6:.0f}" fill="url(#fw-{color[1:]})"/>']
    for i in range(rays):
        a = 2 * math.pi * i / rays + rng.uniform(-.05, .05)
        for k in range(1, 6):
            d = r * k / 5
            s = 6 - k * 0.8
            x = cx + math.cos(a) * d
            y = cy + math.sin(a) * d + k * k * 0.8
            out.append(f'<rect x="{x - s / 2:.1f}" y="{y - s / 2:.1f}" width="{s:.1f}" height="{s:.1f}" fill="{color}" opacity="{1.05 - k * 0.17:.2f}"/>')
    return "".join(out)


def backdrop_event():
    rng = random.Random(11)
    colors = ["#fbbf24", "#f472b6", "#34d399", "#f97316"]
    grads = "".join(
        f'<radialGradient id="fw-{c[1:]}"><stop offset="0" stop-color="{c}" stop-opacity=".28"/>'
        f'<stop offset="1" stop-color="{c}" stop-opacity="0"/></radialGradient>' for c in colors)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">',
             "<!-- Backdrop of event modes: a festival night with fireworks and lanterns. -->",
             "<defs>",
             """<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#0d0618"/><stop offset=".4" stop-color="#2e0f3f"/>
      <stop offset=".62" stop-color="#7a2150"/><stop offset=".78" stop-color="#c2562a"/><stop offset="1" stop-color="#1a0a0c"/>
    </linearGradient>
    <radialGradient id="fire" cx="1056" cy="760" r="520" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#fde68a" stop-opacity=".75"/><stop offset=".3" stop-color="#f59e0b" stop-opacity=".35"/>
      <stop offset="1" stop-color="#f59e0b" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="lantern"><stop offset="0" stop-color="#fcd34d" stop-opacity=".7"/><stop offset="1" stop-color="#fcd34d" stop-opacity="0"/></radialGradient>
    <linearGradient id="floor" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#0b0508" stop-opacity="0"/><stop offset="1" stop-color="#050204"/>
    </linearGradient>""" + grads,
             "</defs>",
             f'<rect width="{W}" height="{H}" fill="url(#sky)"/>']
    for _ in range(160):
        x = rng.uniform(0, W)
        y = rng.uniform(0, H * 0.45)
        s = rng.choice([2, 2, 3])
        parts.append(f'<rect x="{x:.0f}" y="{y:.0f}" width="{s}" height="{s}" fill="#fff7ed" opacity="{rng.uniform(.15, .6):.2f}"/>')
    for cx, cy, r, c in [(560, 240, 150, "#f472b6"), (1180, 170, 120, "#fbbf24"), (1560, 330, 170, "#34d399"), (860, 420, 90, "#f97316"), (300, 470, 80, "#fbbf24")]:
        parts.append(firework(cx, cy, r, c, rng))
    parts.append(f'<rect width="{W}" height="{H}" fill="url(#fire)"/>')
    layers = [(640, 20, 32, "#3a1532", [(250, 200, 260), (1700, 230, 280)]),
              (730, 24, 40, "#240c21", [(650, 120, 260), (1450, 150, 240)])]
    for y, amp, block, col, peaks in layers:
        d, _ = skyline(rng, y, amp, block, peaks=peaks)
        parts.append(f'<path d="{d}" fill="{col}"/>')
    # festival towers and an arch around the focus point
    parts.append('<g fill="#150711">'
                 '<rect x="880" y="560" width="56" height="240"/><rect x="868" y="540" width="80" height="28"/>'
                 '<rect x="1176" y="560" width="56" height="240"/><rect x="1164" y="540" width="80" height="28"/>'
                 '<rect x="936" y="600" width="240" height="32"/></g>')
    for i in range(9):
        x = 950 + i * 26
        parts.append(f'<rect x="{x}" y="640" width="12" height="16" fill="{colors[i % 4]}"/>'
                     f'<circle cx="{x + 6}" cy="648" r="22" fill="url(#lantern)"/>')
    # bonfire
    parts.append('<g><rect x="1026" y="740" width="60" height="16" fill="#3b1a0e"/>'
                 '<rect x="1036" y="700" width="40" height="40" fill="#f59e0b"/>'
                 '<rect x="1046" y="676" width="20" height="28" fill="#fde68a"/>'
                 '<rect x="1030" y="716" width="12" height="24" fill="#ea580c"/><rect x="1070" y="712" width="12" height="28" fill="#ea580c"/></g>')
    # floating lanterns
    for _ in range(26):
        x = rng.uniform(80, W - 80)
        y = rng.uniform(160, 560)
        s = rng.choice([8, 10, 12])
        parts.append(f'<circle cx="{x + s / 2:.0f}" cy="{y + s / 2:.0f}" r="{s * 2.6:.0f}" fill="url(#lantern)"/>'
                     f'<rect x="{x:.0f}" y="{y:.0f}" width="{s}" height="{s * 1.3:.0f}" fill="#fcd34d" opacity=".9"/>')
    d, pts = skyline(rng, 820, 26, 48, peaks=[(200, 110, 240), (1780, 120, 240)])
    parts.append(f'<path d="{d}" fill="#12060f"/>')
    for px, py in pts:
        if rng.random() < 0.25 and not (820 < px < 1300):
            parts.append(blocky_tree(px, py, rng.choice([14, 16]), "#1c0a18", "#0e040b"))
    d, _ = skyline(rng, 920, 18, 60, peaks=[(120, 80, 200), (1820, 70, 200)])
    parts.append(f'<path d="{d}" fill="#080307"/>')
    parts.append(f'<rect y="{H * 0.62:.0f}" width="{W}" height="{H * 0.38:.0f}" fill="url(#floor)"/>')
    parts.append("</svg>")
    return "\n".join(parts)


def logo():
    # 1024 square on the shell's dark ground; the mark centred with an emerald halo.
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <!-- The brand image: the mark on a dark ground (no transparency). -->
  <defs>
    <radialGradient id="halo" cx="512" cy="470" r="560" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#10B981" stop-opacity=".38"/><stop offset=".55" stop-color="#10B981" stop-opacity=".08"/>
      <stop offset="1" stop-color="#10B981" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="ground" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#0d1713"/><stop offset="1" stop-color="#07080c"/>
    </linearGradient>{MARK_DEFS}
  </defs>
  <rect width="1024" height="1024" fill="url(#ground)"/>
  <rect width="1024" height="1024" fill="url(#halo)"/>
  <g transform="translate(152 168) scale(15)">{MARK}
  </g>
</svg>
"""


def icon():
    # Small sizes: the mark alone, slightly heavier, on the dark ground, edge to edge.
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <!-- Window and application icon: the mark on a dark ground. -->
  <defs>{MARK_DEFS}
  </defs>
  <rect width="48" height="48" fill="#090A0F"/>
  <g transform="translate(1.5 3.2) scale(.94)">{MARK}
  </g>
</svg>
"""


if __name__ == "__main__":
    (HERE / "logo.svg").write_text(logo(), encoding="utf-8")
    (HERE / "icon.svg").write_text(icon(), encoding="utf-8")
    (HERE / "bg-default.svg").write_text(backdrop_default(), encoding="utf-8")
    (HERE / "bg-event.svg").write_text(backdrop_event(), encoding="utf-8")
