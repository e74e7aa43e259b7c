/*
 * Training and lookup share one array of neurons. The constructor spreads them along the grey
 * diagonal, learn pulls them towards sampled pixels, and the results are cut to bytes, copied into
 * the palette and sorted by green for index_of. That order matters: the palette must be taken
 * while array position still equals network position, and the index needs greens within 0..255.
 * For each sample, contest picks a neuron, alter_single moves it, and alter_neighbours drags those
 * around it along.
 */
#include "export/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace export_::neuquant {

namespace {

// Learning-rate schedule and fixed-point scales of the published algorithm.
constexpr int kCycles = 100;               // learning cycles
constexpr int kNetBiasShift = 4;           // colour values carry 4 fraction bits
constexpr int kIntBiasShift = 16;          // bias and frequency fixed point
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;  // radius shrinks by 1/30 each cycle
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBiasShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBiasShift;
// Steps through the pixels by a prime that does not divide their count, so
// the sample is spread over the whole picture.
constexpr int kPrimes[4] = {499, 491, 487, 503};
constexpr std::size_t kMinPixels = 503;

}  // namespace

NeuQuant::NeuQuant(std::span<const uint8_t> rgba, int colors, int sample_factor) : n_(std::clamp(colors, 2, 256)) {
    net_.resize(std::size_t(n_));
    bias_.assign(std::size_t(n_), 0);
    freq_.assign(std::size_t(n_), kIntBias / n_);
    radpower_.assign(std::size_t(n_ >> 3) + 1, 0);
    // Neurons start along the grey diagonal.
    for (int i = 0; i < n_; ++i) {
        // With 256 colours neuron 128 gets (128 << 12) / 256 = 2048, which is level 128 with its 4
        // fraction bits. The fourth element carries the neuron's palette index through the later
        // sort.
        const int v = (i << (kNetBiasShift + 8)) / n_;
        net_[std::size_t(i)] = {v, v, v, i};
    }
    learn(rgba, std::clamp(sample_factor, 1, 30));
    // Unbias to 0..255 and remember the colours in network order.
    palette_.resize(std::size_t(n_));
    for (int i = 0; i < n_; ++i) {
        auto& p = net_[std::size_t(i)];
        for (int c = 0; c < 3; ++c) p[std::size_t(c)] = std::clamp(p[std::size_t(c)] >> kNetBiasShift, 0, 255);
        palette_[std::size_t(i)] = {uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])};
    }
    build_index();
}

void NeuQuant::learn(std::span<const uint8_t> rgba, int sample_factor) {
    const std::size_t pixels = rgba.size() / 4;
    if (pixels == 0) return;
    if (pixels < kMinPixels) sample_factor = 1;
    const int alphadec = 30 + (sample_factor - 1) / 3;
    const std::size_t samples = pixels / std::size_t(sample_factor);
    std::size_t delta = samples / kCycles;
    // 503 pixels at factor 30 give 16 samples, and 16 / 100 is 0; the modulo by delta below needs
    // at least 1.
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha;
    int radius = (n_ >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    // A radius of 1 reaches no neighbour, because alter_neighbours excludes both ends of its
    // range. With fewer than 16 colours this holds from the start.
    if (rad <= 1) rad = 0;
    // Weights fall off with the square of the distance and include the current alpha, so they are
    // rebuilt whenever alpha or rad changes. With alpha 1024 and rad 32, distance 16 gives 1024 *
    // 192 = 196608, three quarters of kAlphaRadBias.
    auto set_radpower = [&] {
        for (int i = 0; i < rad; ++i)
            radpower_[std::size_t(i)] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    set_radpower();

    std::size_t step = 1;
    if (pixels >= kMinPixels) {
        // Such a step reaches each pixel once before any repeats. 245009 pixels are 499 * 491, so
        // both of those are passed over and 487 is taken.
        step = std::size_t(kPrimes[3]);
        for (int p : kPrimes)
            if (pixels % std::size_t(p) != 0) {
                step = std::size_t(p);
                break;
            }
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i < samples;) {
        const uint8_t* px = rgba.data() + pos * 4;
        const int r = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift, b = px[2] << kNetBiasShift;
        const int j = contest(b, g, r);
        alter_single(alpha, j, b, g, r);
        if (rad) alter_neighbours(rad, j, b, g, r);
        pos = (pos + step) % pixels;
        ++i;
        if (i % delta == 0) {
            // With 256 colours and factor 1, the first cycle takes alpha from 1024 to 990 and
            // radius from 2048 to 1980, so rad drops from 32 to 30.
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            set_radpower();
        }
    }
}

// Finds the closest neuron, updates the frequencies and biases, and returns
// the best neuron after the bias that keeps rarely-winning neurons in play.
int NeuQuant::contest(int b, int g, int r) {
    int bestd = INT_MAX, bestbiasd = INT_MAX, bestpos = 0, bestbiaspos = 0;
    for (int i = 0; i < n_; ++i) {
        const auto& n = net_[std::size_t(i)];
        const int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (dist < bestd) bestd = dist, bestpos = i;
        // The bias has 16 fraction bits and distances have 4, hence the shift by 12. One win costs
        // 65536, which adds 16, one full colour level, to the neuron's later biased distances.
        const int biasdist = dist - (bias_[std::size_t(i)] >> (kIntBiasShift - kNetBiasShift));
        if (biasdist < bestbiasd) bestbiasd = biasdist, bestbiaspos = i;
        const int betafreq = freq_[std::size_t(i)] >> kBetaShift;
        freq_[std::size_t(i)] -= betafreq;
        bias_[std::size_t(i)] += betafreq << kGammaShift;
    }
    // The win is booked on the truly closest neuron, while learn moves the one that was best after
    // the bias; the two may differ.
    freq_[std::size_t(bestpos)] += kBeta;
    bias_[std::size_t(bestpos)] -= kBetaGamma;
    return bestbiaspos;
}

void NeuQuant::alter_single(int alpha, int i, int b, int g, int r) {
    auto& n = net_[std::size_t(i)];
    n[0] -= (alpha * (n[0] - b)) / kInitAlpha;
    n[1] -= (alpha * (n[1] - g)) / kInitAlpha;
    n[2] -= (alpha * (n[2] - r)) / kInitAlpha;
}

void NeuQuant::alter_neighbours(int rad, int i, int b, int g, int r) {
    // Both bounds are exclusive: neuron 10 with rad 4 touches 11 to 13 and 9 to 7. Each weight
    // serves both sides, beginning at radpower_[1] since alter_single has handled the centre.
    const int lo = std::max(i - rad, -1), hi = std::min(i + rad, n_);
    int j = i + 1, k = i - 1, m = 1;
    while (j < hi || k > lo) {
        const long a = radpower_[std::size_t(m++)];
        if (j < hi) {
            auto& p = net_[std::size_t(j++)];
            p[0] -= int((a * (p[0] - b)) / kAlphaRadBias);
            p[1] -= int((a * (p[1] - g)) / kAlphaRadBias);
            p[2] -= int((a * (p[2] - r)) / kAlphaRadBias);
        }
        if (k > lo) {
            auto& p = net_[std::size_t(k--)];
            p[0] -= int((a * (p[0] - b)) / kAlphaRadBias);
            p[1] -= int((a * (p[1] - g)) / kAlphaRadBias);
            p[2] -= int((a * (p[2] - r)) / kAlphaRadBias);
        }
    }
}

// Sorts the neurons by green and indexes where each green value starts, so
// the nearest-colour search can start at the right place and stop early.
void NeuQuant::build_index() {
    std::stable_sort(net_.begin(), net_.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    int previous = 0, start = 0;
    for (int i = 0; i < n_; ++i) {
        const int g = net_[std::size_t(i)][1];
        if (g != previous) {
            // Greens 10, 10, 10, 14 put the entry for 10 in the middle of its run, (0 + 3) >> 1 =
            // 1, and the entries for 11 to 13 at 3, the first neuron above the gap.
            green_index_[std::size_t(previous)] = (start + i) >> 1;
            for (int j = previous + 1; j < g; ++j) green_index_[std::size_t(j)] = i;
            previous = g;
            start = i;
        }
    }
    green_index_[std::size_t(previous)] = (start + n_ - 1) >> 1;
    for (int j = previous + 1; j < 256; ++j) green_index_[std::size_t(j)] = n_ - 1;
}

std::size_t NeuQuant::index_of(uint8_t r, uint8_t g, uint8_t b) const {
    int bestd = INT_MAX, best = 0;
    int i = green_index_[g], j = i - 1;
    // Walk outwards from the green entry; green alone bounds the distance.
    while (i < n_ || j >= 0) {
        if (i < n_) {
            const auto& p = net_[std::size_t(i)];
            int dist = p[1] - g;
            // Greens only rise on this side, so once green alone is no better than the best
            // distance, nothing further up can win; i = n_ closes this direction.
            if (dist >= bestd) {
                i = n_;
            } else {
                ++i;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) bestd = dist, best = p[3];
                }
            }
        }
        if (j >= 0) {
            const auto& p = net_[std::size_t(j)];
            int dist = g - p[1];
            if (dist >= bestd) {
                j = -1;
            } else {
                --j;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) bestd = dist, best = p[3];
                }
            }
        }
    }
    return std::size_t(best);
}

}  // namespace export_::neuquant
