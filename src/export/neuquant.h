// NeuQuant colour quantisation (Dekker's self-organising network): trains a
// one-dimensional Kohonen network of colours on a sample of the pixels, then
// maps each colour to its nearest neuron. Integer arithmetic throughout, so
// the same pixels and sample factor always give the same palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace export_::neuquant {

class NeuQuant {
public:
    // Trains `colors` neurons (2..256) on the RGBA pixels (4 bytes each; the
    // alpha byte is ignored), visiting about 1/`sample_factor` of them
    // (1..30; small inputs are always visited whole).
    NeuQuant(std::span<const uint8_t> rgba, int colors, int sample_factor);

    // The trained colours as red, green, blue, in network order.
    const std::vector<std::array<uint8_t, 3>>& palette() const { return palette_; }
    // The index of the palette colour nearest to (r, g, b).
    std::size_t index_of(uint8_t r, uint8_t g, uint8_t b) const;

private:
    void learn(std::span<const uint8_t> rgba, int sample_factor);
    int contest(int b, int g, int r);
    void alter_single(int alpha, int i, int b, int g, int r);
    void alter_neighbours(int rad, int i, int b, int g, int r);
    void build_index();

    int n_;
    std::vector<std::array<int, 4>> net_;  // b, g, r, original index
    std::vector<int> bias_, freq_, radpower_;
    std::array<int, 256> green_index_{};
    std::vector<std::array<uint8_t, 3>> palette_;
};

}  // namespace export_::neuquant
