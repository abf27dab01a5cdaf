// Writers of the Green's-function station files and integer traveltime table
// files for the tests: headerless little-endian records, as the readers expect.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kstr_test {

// prefix + station + ".bin" holding g: nz*nx records of nt float32 samples,
// record r = iz + (ix-1)*nz, sample fastest (g[(r-1)*nt + t-1]).
inline void write_station_file(const std::string& prefix, int station, const std::vector<float>& g) {
    std::ofstream out(prefix + std::to_string(station) + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(g.data()), static_cast<std::streamsize>(g.size() * sizeof(float)));
}

// prefix + isrc + ".bin" holding the nz by nx int32 grid t, depth fastest.
inline void write_ttt_file(const std::string& prefix, int isrc, const std::vector<std::int32_t>& t) {
    std::ofstream out(prefix + std::to_string(isrc) + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size() * sizeof(std::int32_t)));
}

// Seeded Green's functions: a decaying random wavelet per record.
inline std::vector<float> random_green(int nt, int nz, int nx, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> g(static_cast<std::size_t>(nt) * nz * nx);
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = u(gen) / (1.0f + static_cast<float>(i % nt) * 0.2f);
    return g;
}

}  // namespace kstr_test
