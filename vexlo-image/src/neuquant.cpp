/*
 * Reduces an RGB picture to a palette of 256 colours with a self-organising neural network, then
 * maps each pixel to its nearest palette entry. quantise drives Network in a fixed order: learn
 * pulls the neurons towards sampled pixels, finish turns them into palette bytes and builds the
 * green index, and nearest searches that index. The three share net_, which holds scaled colours
 * while learning but plain bytes sorted by green after finish, so learning cannot resume and
 * nearest must not run earlier.
 */
#include "neuquant.hpp"

#include <cstdlib>

namespace vexlo::image::neuquant {

namespace {

constexpr int kNet = 256;
// Candidate strides, in pixels, for walking the picture in a scattered order.
constexpr int kPrime1 = 499, kPrime2 = 491, kPrime3 = 487, kPrime4 = 503;
constexpr int kCycles = 100;
// Colours carry 4 fraction bits while learning, so 255 is held as 4080 and small pulls are not
// lost to rounding.
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kInitRad = kNet >> 3;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

// Neurons hold r, g, b (scaled by kNetBiasShift while learning) and, once
// sorted, their palette index.
class Network {
public:
    // Spreads the neurons evenly along the grey diagonal: neuron 10 starts at 160, which is level
    // 10 scaled by 16. All start with an equal share of the frequency.
    Network() {
        for (int i = 0; i < kNet; ++i) {
            const int v = (i << (kNetBiasShift + 8)) / kNet;
            net_[i] = {v, v, v, i};
            freq_[i] = kIntBias / kNet;
            bias_[i] = 0;
        }
    }

    // Trains on about one pixel in sample, with strength and radius shrinking over some 100
    // cycles, so that early pixels arrange the network and later ones refine it. With fewer pixels
    // than sample nothing is learned and the grey ramp remains.
    void learn(std::span<const std::uint8_t> px, int sample) {
        const std::int64_t length = std::int64_t(px.size() / 3) * 3;
        const int alphadec = 30 + (sample - 1) / 3;
        const std::int64_t samples = length / (3 * std::int64_t(sample));
        std::int64_t delta = samples / kCycles;
        // Pictures with under 100 samples would otherwise divide by zero in the cycle test below.
        if (delta == 0) delta = 1;
        int alpha = kInitAlpha;
        int radius = kInitRad * kRadiusBias;
        int rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_radpower(rad, alpha);
        std::int64_t step = 3 * kPrime4;
        // A prime stride that does not divide the length reaches every pixel before repeating one,
        // and avoids sampling along columns.
        if (length % kPrime1 != 0)
            step = 3 * kPrime1;
        else if (length % kPrime2 != 0)
            step = 3 * kPrime2;
        else if (length % kPrime3 != 0)
            step = 3 * kPrime3;
        std::int64_t pos = 0;
        for (std::int64_t i = 0; i < samples;) {
            const int r = px[std::size_t(pos)] << kNetBiasShift;
            const int g = px[std::size_t(pos) + 1] << kNetBiasShift;
            const int b = px[std::size_t(pos) + 2] << kNetBiasShift;
            const int j = contest(r, g, b);
            alter_single(alpha, j, r, g, b);
            if (rad) alter_neighbours(rad, j, r, g, b);
            // A loop, not a single subtraction, because the stride can be many times the length of
            // a tiny picture.
            pos += step;
            while (pos >= length) pos -= length;
            ++i;
            if (i % delta == 0) {
                // With sample 1 the first cycle lowers alpha from 1024 to 990 and radius from 2048
                // to 1980, so the reach falls from 32 to 30 neurons; the pull table depends on
                // both and is rebuilt.
                alpha -= alpha / alphadec;
                radius -= radius / kRadiusDec;
                rad = radius >> kRadiusBiasShift;
                if (rad <= 1) rad = 0;
                set_radpower(rad, alpha);
            }
        }
    }

    void finish(Palette& out) {
        for (auto& n : net_)
            for (int c = 0; c < 3; ++c) {
                // Adds half a unit before dropping the fraction bits: 168, or 10.5, becomes 11.
                const int v = (n[c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
                n[c] = v > 255 ? 255 : (v < 0 ? 0 : v);
            }
        for (const auto& n : net_)
            for (int c = 0; c < 3; ++c) out.rgb[std::size_t(n[3]) * 3 + c] = std::uint8_t(n[c]);
        build_index();
    }

    // The palette index nearest to the colour, searching out from green.
    int nearest(int r, int g, int b) const {
        // Larger than the greatest possible distance of 765, so the first neuron examined is
        // always accepted.
        int best_d = 1000, best = 0;
        int i = index_[g], j = i - 1;
        while (i < kNet || j >= 0) {
            if (i < kNet) {
                const auto& p = net_[i];
                int d = p[1] - g;
                // Neurons are sorted by green, so once green alone is too far, the rest on this
                // side are too. The same test ends the downward search.
                if (d >= best_d) {
                    i = kNet;
                } else {
                    ++i;
                    d = std::abs(d) + std::abs(p[0] - r);
                    if (d < best_d && (d += std::abs(p[2] - b)) < best_d) best_d = d, best = p[3];
                }
            }
            if (j >= 0) {
                const auto& p = net_[j];
                int d = g - p[1];
                if (d >= best_d) {
                    j = -1;
                } else {
                    --j;
                    d = std::abs(d) + std::abs(p[0] - r);
                    if (d < best_d && (d += std::abs(p[2] - b)) < best_d) best_d = d, best = p[3];
                }
            }
        }
        return best;
    }

private:
    // The pull fades with the square of the distance from the winner: at radius 32 a neuron 16
    // away gets three quarters of alpha, scaled by 256.
    void set_radpower(int rad, int alpha) {
        for (int i = 0; i < rad; ++i)
            radpower_[i] =
                int(alpha * ((std::int64_t(rad) * rad - std::int64_t(i) * i) * kRadBias / (std::int64_t(rad) * rad)));
    }

    // The winner by biased distance; the frequencies favour rarely chosen neurons.
    int contest(int r, int g, int b) {
        // Two winners are kept: the truly closest neuron has its frequency raised and its bias
        // lowered, while the one closest after bias is returned to be moved. Each closest win adds
        // 16, one colour level, to that neuron's later biased distance, giving idle neurons a
        // chance.
        int best_d = 0x7fffffff, best_bias_d = best_d, best = 0, best_bias = 0;
        for (int i = 0; i < kNet; ++i) {
            const auto& n = net_[i];
            const int d = std::abs(n[0] - r) + std::abs(n[1] - g) + std::abs(n[2] - b);
            if (d < best_d) best_d = d, best = i;
            const int bd = d - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
            if (bd < best_bias_d) best_bias_d = bd, best_bias = i;
            const int beta_freq = freq_[i] >> kBetaShift;
            freq_[i] -= beta_freq;
            bias_[i] += beta_freq << kGammaShift;
        }
        freq_[best] += kBeta;
        bias_[best] -= kBetaGamma;
        return best_bias;
    }

    // Moves the neuron alpha/1024 of the way to the colour; at the initial alpha it lands exactly
    // on it.
    void alter_single(int alpha, int i, int r, int g, int b) {
        auto& n = net_[i];
        n[0] -= int(std::int64_t(alpha) * (n[0] - r) / kInitAlpha);
        n[1] -= int(std::int64_t(alpha) * (n[1] - g) / kInitAlpha);
        n[2] -= int(std::int64_t(alpha) * (n[2] - b) / kInitAlpha);
    }

    void alter_neighbours(int rad, int i, int r, int g, int b) {
        // Both limits are exclusive, so neighbours lie 1 to rad - 1 away and m stays inside the
        // filled part of radpower_.
        const int lo = i - rad < -1 ? -1 : i - rad;
        const int hi = i + rad > kNet ? kNet : i + rad;
        int j = i + 1, k = i - 1, m = 1;
        auto pull = [&](std::array<int, 4>& p, std::int64_t a) {
            p[0] -= int(a * (p[0] - r) / kAlphaRadBias);
            p[1] -= int(a * (p[1] - g) / kAlphaRadBias);
            p[2] -= int(a * (p[2] - b) / kAlphaRadBias);
        };
        while (j < hi || k > lo) {
            const std::int64_t a = radpower_[m++];
            if (j < hi) pull(net_[j++], a);
            if (k > lo) pull(net_[k--], a);
        }
    }

    // Sorts the neurons by green and indexes the first neuron of every green.
    void build_index() {
        int previous = 0, start = 0;
        for (int i = 0; i < kNet; ++i) {
            int small = i, small_val = net_[i][1];
            for (int j = i + 1; j < kNet; ++j)
                if (net_[j][1] < small_val) small = j, small_val = net_[j][1];
            std::swap(net_[i], net_[small]);
            if (small_val != previous) {
                // Points to the middle of the run with this green, so the search starts amid equal
                // greens: a run from 10 to 13 gives 12. Greens that no neuron has point to the
                // next higher one.
                index_[previous] = (start + i) >> 1;
                for (int j = previous + 1; j < small_val; ++j) index_[j] = i;
                previous = small_val;
                start = i;
            }
        }
        index_[previous] = (start + kNet - 1) >> 1;
        // Greens above the highest neuron start the search at the last one.
        for (int j = previous + 1; j < 256; ++j) index_[j] = kNet - 1;
    }

    std::array<std::array<int, 4>, kNet> net_{};
    std::array<int, kNet> freq_{};
    std::array<int, kNet> bias_{};
    std::array<int, kInitRad> radpower_{};
    std::array<int, 256> index_{};
};

}  // namespace

// Under three bytes there is no pixel and the default Palette is returned. Bytes after the last
// whole pixel are ignored, and a sample below 1 counts as 1.
Palette quantise(std::span<const std::uint8_t> rgb, int sample) {
    Palette out;
    if (rgb.size() < 3) return out;
    Network net;
    net.learn(rgb, sample < 1 ? 1 : sample);
    net.finish(out);
    const std::size_t n = rgb.size() / 3;
    out.indices.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out.indices[i] = std::uint8_t(net.nearest(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
    return out;
}

}  // namespace vexlo::image::neuquant
