// Renders a headerless float32 grid (nz rows by nx columns, depth first) as an
// 8-bit grey PNG: zero is mid-grey, the amplitude scale clips at the 99th
// percentile of |value| so a few strong samples do not wash out the picture.
//   img2png in.bin nz nx out.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

static void write_png(const char* name, const std::vector<png_byte>& pix, long nz, long nx) {
    FILE* o = std::fopen(name, "wb");
    if (!o) {
        std::fprintf(stderr, "cannot create %s\n", name);
        std::exit(1);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
    png_init_io(png, o);
    // Picture rows are depth rows, columns are distance.
    png_set_IHDR(png, info, static_cast<png_uint_32>(nx), static_cast<png_uint_32>(nz), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (long iz = 0; iz < nz; ++iz) png_write_row(png, pix.data() + iz * nx);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(o) != 0) {
        std::fprintf(stderr, "cannot write %s\n", name);
        std::exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s in.bin nz nx out.png\n", argv[0]);
        return 2;
    }
    const long nz = std::atol(argv[2]), nx = std::atol(argv[3]);
    if (nz <= 0 || nx <= 0) {
        std::fprintf(stderr, "nz and nx must be positive\n");
        return 2;
    }
    std::vector<float> g(static_cast<size_t>(nz * nx));
    FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fread(g.data(), sizeof(float), g.size(), f) != g.size()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(f);

    std::vector<float> a;
    a.reserve(g.size());
    for (float v : g)
        if (std::isfinite(v)) a.push_back(std::fabs(v));
    const float clip = [&a] {
        if (a.empty()) return 1.0f;
        const size_t k = static_cast<size_t>(0.99 * static_cast<double>(a.size() - 1));
        std::nth_element(a.begin(), a.begin() + static_cast<long>(k), a.end());
        return a[k] > 0.0f ? a[k] : 1.0f;
    }();

    std::vector<png_byte> pix(g.size());  // row by row
    for (long iz = 0; iz < nz; ++iz)
        for (long ix = 0; ix < nx; ++ix) {
            float v = g[static_cast<size_t>(ix * nz + iz)];
            if (!std::isfinite(v)) v = 0.0f;
            const float t = std::clamp(v / clip, -1.0f, 1.0f);
            pix[static_cast<size_t>(iz * nx + ix)] = static_cast<png_byte>(std::lround(127.5f - 127.5f * t));
        }
    write_png(argv[4], pix, nz, nx);
    return 0;
}
