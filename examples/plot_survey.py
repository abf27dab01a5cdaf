#!/usr/bin/python3
"""The velocity model and the migrated image of a 2D survey side by side.

    plot_survey.py [survey directory] [output.png]

Reads the parameter file par.txt of the directory (NX, NZ, DX, DZ, X0, Z0,
VEL_FILE, IMAGE_FILE, COORD_IN_FILE) with the rules of lumbrek's key reader,
the velocity model and the stacked image (NZ by NX float32, depth first), and
draws both in metres, depth down, each with its colour bar.  The image is shown
after a Laplacian filter, -(d2/dz2 + d2/dx2): the raw cross-correlation image
is dominated by low-wavenumber energy from waves travelling along the same
path; the filter removes it and keeps the reflectors.  The grey scale clips at
the 99th percentile of |amplitude|.  Where the directory holds refl.bin (the
example survey's reflectivity) the true reflectors are drawn on the model.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from mpl_toolkits.axes_grid1 import make_axes_locatable  # noqa: E402
import numpy as np  # noqa: E402


def fail(message):
    sys.exit("plot_survey: " + message)


def read_par(path):
    """Keys as lumbrek reads them: the key from column 1, exactly one
    separator character, the value's first item (ending at a blank, comma or
    slash); the first matching line of the first 1000 wins."""
    try:
        with open(path, errors="replace") as f:
            lines = [line.rstrip("\n")[:200] for _, line in zip(range(1000), f)]
    except OSError as e:
        fail(f"cannot read the parameter file {path}: {e.strerror}")

    def get(key, default=None, kind=str):
        for line in lines:
            if line.startswith(key) and len(line) > len(key):
                item = line[len(key) + 1:].lstrip()
                for stop in " ,/":
                    item = item.split(stop, 1)[0]
                try:
                    return kind(item.replace("D", "E").replace("d", "e")) if kind is float else kind(item)
                except ValueError:
                    fail(f"{path}: key {key} has the value '{item}', which is not a {kind.__name__}")
        if default is None:
            fail(f"{path}: no key {key}")
        return default

    return get


def read_grid(path, nz, nx, what):
    try:
        size = os.path.getsize(path)
    except OSError as e:
        fail(f"cannot read the {what} {path}: {e.strerror}")
    if size != 4 * nz * nx:
        fail(f"the {what} {path} has {size} bytes, not NZ*NX*4 = {4 * nz * nx} (NZ={nz}, NX={nx})")
    a = np.fromfile(path, dtype=np.float32).reshape((nx, nz)).T  # depth first on disk
    if not np.all(np.isfinite(a)):
        fail(f"the {what} {path} holds non-finite values")
    return a.astype(np.float64)


def laplacian_filter(a, dz, dx):
    """-(d2/dz2 + d2/dx2) by centred second differences, edges replicated."""
    p = np.pad(a, 1, mode="edge")
    d2z = (p[2:, 1:-1] - 2.0 * a + p[:-2, 1:-1]) / (dz * dz)
    d2x = (p[1:-1, 2:] - 2.0 * a + p[1:-1, :-2]) / (dx * dx)
    return -(d2z + d2x)


def main():
    survey = sys.argv[1] if len(sys.argv) > 1 else "."
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(survey, "survey.png")
    get = read_par(os.path.join(survey, "par.txt"))
    nx, nz = get("NX", kind=int), get("NZ", kind=int)
    if nx < 1 or nz < 1:
        fail(f"NX={nx} and NZ={nz} must be positive")
    dx = get("DX", kind=float)
    dz = get("DZ", dx, kind=float)
    if not (dx > 0 and dz > 0):
        fail(f"DX={dx} and DZ={dz} must be positive")
    x0, z0 = get("X0", -1.0, kind=float), get("Z0", -1.0, kind=float)
    vel = read_grid(os.path.join(survey, get("VEL_FILE")), nz, nx, "velocity model VEL_FILE")
    img = read_grid(os.path.join(survey, get("IMAGE_FILE", "img.bin")), nz, nx, "image IMAGE_FILE")
    img = laplacian_filter(img, dz, dx)
    clip = np.percentile(np.abs(img), 99.0)
    if not clip > 0:
        fail("the image is zero everywhere: nothing was migrated")

    # Sources of the survey, one marker per gather, when the text geometry is there.
    sources = []
    coord = os.path.join(survey, get("COORD_IN_FILE", "n/a"))
    if get("COORDFILE_TYPE", "ASCII").upper().startswith("ASCII") and os.path.isfile(coord):
        seen = set()
        for line in open(coord, errors="replace"):
            f = line.split()
            if len(f) >= 5 and f[0] not in seen:
                seen.add(f[0])
                sources.append((float(f[3]), float(f[4])))

    # Reflectivity that made the data, when the directory holds it (the example survey).
    refl_path = os.path.join(survey, "refl.bin")
    refl = read_grid(refl_path, nz, nx, "reflectivity") if os.path.isfile(refl_path) else None

    # Cell centres at x0 + (i-1) dx; the picture spans the cells' edges.
    extent = [x0 - dx / 2, x0 + (nx - 0.5) * dx, z0 + (nz - 0.5) * dz, z0 - dz / 2]
    aspect = (extent[2] - extent[3]) / (extent[1] - extent[0])
    panel_w = 6.5
    plt.rcParams.update({"font.size": 11})
    fig, axes = plt.subplots(1, 2, figsize=(2 * panel_w + 2.4, panel_w * aspect + 1.3), sharey=True)

    def colour_bar(ax, im, label, **kw):
        cax = make_axes_locatable(ax).append_axes("right", size="3%", pad=0.08)
        fig.colorbar(im, cax=cax, label=label, **kw)

    ax = axes[0]
    im = ax.imshow(vel, extent=extent, cmap="viridis", aspect="equal", interpolation="nearest")
    colour_bar(ax, im, "P-wave velocity (m/s)")
    handles = []
    if refl is not None:
        ax.imshow(np.ma.masked_where(refl == 0, refl), extent=extent, aspect="equal", interpolation="nearest",
                  cmap=ListedColormap(["white"]))
        handles.append(Line2D([], [], color="white", lw=2, label="reflectors (true)"))
    if sources:
        sx, sz = zip(*sources)
        handles += ax.plot(sx, sz, "v", color="red", markersize=7, clip_on=False, label="sources")
    if handles:
        ax.legend(handles=handles, loc="lower left", fontsize=9, facecolor="0.3", labelcolor="white",
                  framealpha=0.8)
    ax.set_title("Velocity model")
    ax.set_ylabel("Depth (m)")

    ax = axes[1]
    im = ax.imshow(img / clip, extent=extent, cmap="gray", vmin=-1.0, vmax=1.0, aspect="equal",
                   interpolation="bilinear")
    colour_bar(ax, im, "Relative amplitude")
    ax.tick_params(labelleft=True)
    ax.set_title(f"RTM image after a Laplacian filter ({len(sources) or 'all'} shots)")

    for ax in axes:
        ax.set_xlabel("Distance (m)")
        ax.set_xlim(extent[0], extent[1])
        ax.set_ylim(extent[2], extent[3])  # depth increases downwards
    fig.tight_layout()
    fig.savefig(out, dpi=130, bbox_inches="tight", pad_inches=0.15)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
