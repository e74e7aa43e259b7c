// Writes a tiny whisper.cpp model with random weights, for tests: one encoder
// and one decoder layer of width 64, f16 weights, the full multilingual
// vocabulary size (its text tokens named so that the decoder's output gives
// words, and holding the blank token the decoder suppresses). About 8 MB;
// it recognises nothing, but loads and runs like a real model.
//
// A decoder with random tables would write up to 224 tokens per 30 s window
// and, unsure of each, run every temperature again: minutes on a busy
// machine. So the token and position tables are laid out (the rest stays
// random, with the decoder block's output projections scaled down so the
// residual path rules) that the decoder writes one short, confident line,
// "<|0.00|> hb pdyf <|2.00|>" after choosing English, and ends.
//
// Usage: vellamor_tiny_whisper OUTPUT [--f32] [--header-only] [--seed N]
//   --f32          32-bit float weights (a file the program must refuse)
//   --header-only  header, filters and vocabulary without any tensor
#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transcribe/model_check.h"

namespace {

constexpr int32_t kTextTokens = 50257;  // the GPT-2 text tokens; special tokens follow
constexpr int32_t kBlankToken = 220;
// The library's fixed ids for a multilingual vocabulary (51865 tokens).
constexpr int32_t kEot = 50257;
constexpr int32_t kEnglish = 50259;
constexpr int32_t kTimestamp0 = 50364;  // <|0.00|>; one step is 20 ms

// The line the decoder writes: at prompt position p (sot at 0, the language
// at 1, the task at 2) it predicts kLine[p]; from the end of the list on, EOT.
// Text tokens 33 " hb" and 93 " pd" start words, 154 "yf" continues one.
constexpr int32_t kLine[] = {kEnglish, kEnglish, kTimestamp0, 33, 93, 154, kTimestamp0 + 100};
constexpr float kDesignated = 2.0f;  // length of a designated token's embedding
constexpr float kPosition = 10.0f;   // length of a position's embedding
constexpr float kOtherTokens = 0.02f;

// Orthonormal directions with zero mean, so that layer norm keeps them: +1
// and -1 on one pair of components.
void add_direction(std::vector<float>& row, int k, float length) {
    row[2 * k] += length / std::sqrt(2.0f);
    row[2 * k + 1] -= length / std::sqrt(2.0f);
}

// The direction index of every token the line uses (also EOT).
int direction_of(int32_t token) {
    int k = 0;
    for (int32_t t : kLine) {
        if (t == token) return k;
        ++k;
    }
    return token == kEot ? k : -1;
}

class Out {
public:
    explicit Out(std::FILE* f) : f_(f) {}
    void i32(int32_t v) { put(&v, 4); }
    void f32(float v) { put(&v, 4); }
    void put(const void* p, size_t n) { ok_ = ok_ && std::fwrite(p, 1, n, f_) == n; }
    bool ok() const { return ok_; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// " ab", "cd", ...: short letter names, a third of them starting a word.
std::string token_text(int32_t i) {
    if (i == kBlankToken) return " ";
    std::string s = i % 3 == 0 ? " " : "";
    int32_t n = i;
    do {
        s += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [--f32] [--header-only] [--seed N]\n", argv[0]);
        return 2;
    }
    bool f32 = false, header_only = false;
    unsigned seed = 1;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--f32")) f32 = true;
        else if (!std::strcmp(argv[i], "--header-only")) header_only = true;
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    whisper::HParams hp;
    hp.n_vocab = 51865;
    hp.n_audio_ctx = 1500;
    hp.n_audio_state = 64;
    hp.n_audio_head = 2;
    hp.n_audio_layer = 1;
    hp.n_text_ctx = 448;
    hp.n_text_state = 64;
    hp.n_text_head = 2;
    hp.n_text_layer = 1;
    hp.n_mels = 80;
    hp.ftype = 1;  // mostly f16

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    Out out(file);
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);

    out.i32(static_cast<int32_t>(whisper::kGgmlMagic));
    const auto tensors = whisper::expected_tensors(hp);  // computed with the f16 file type
    if (f32) hp.ftype = 0;
    for (int32_t v : {hp.n_vocab, hp.n_audio_ctx, hp.n_audio_state, hp.n_audio_head, hp.n_audio_layer, hp.n_text_ctx,
                      hp.n_text_state, hp.n_text_head, hp.n_text_layer, hp.n_mels, hp.ftype})
        out.i32(v);

    // Mel filters: one triangle per band over the FFT bins.
    out.i32(hp.n_mels);
    out.i32(whisper::kMelFftBins);
    for (int32_t m = 0; m < hp.n_mels; ++m)
        for (int32_t k = 0; k < whisper::kMelFftBins; ++k) {
            const float centre = 2.0f + 2.4f * static_cast<float>(m);
            out.f32(std::max(0.0f, 1.0f - std::fabs(static_cast<float>(k) - centre) / 3.0f));
        }

    out.i32(kTextTokens);
    for (int32_t i = 0; i < kTextTokens; ++i) {
        const std::string t = token_text(i);
        out.i32(static_cast<int32_t>(t.size()));
        out.put(t.data(), t.size());
    }

    if (!header_only) {
        for (const auto& t : tensors) {
            const int32_t type = f32 ? whisper::kTypeF32 : t.type;
            const int32_t n_dims = t.ne[2] > 1 ? 3 : t.ne[1] > 1 ? 2 : 1;
            out.i32(n_dims);
            out.i32(static_cast<int32_t>(t.name.size()));
            out.i32(type);
            for (int32_t d = 0; d < n_dims; ++d) out.i32(static_cast<int32_t>(t.ne[d]));
            out.put(t.name.data(), t.name.size());
            const int64_t count = t.ne[0] * t.ne[1] * t.ne[2];
            std::vector<float> values(static_cast<size_t>(count));
            const bool norm = t.name.ends_with("ln.weight") || t.name.ends_with("ln_post.weight");
            const bool bias = t.name.ends_with(".bias");
            const bool decoder_out = t.name.starts_with("decoder.blocks.") &&
                                     (t.name.ends_with("attn.out.weight") || t.name.ends_with("mlp.2.weight"));
            // Layer norms pass values through, biases start at 0, weights are
            // scaled by their fan-in.
            const float scale = bias ? 0.0f : (decoder_out ? 0.01f : 1.0f) / std::sqrt(static_cast<float>(t.ne[0]));
            for (auto& v : values) v = norm ? 1.0f : scale * normal(rng);

            const int64_t width = t.ne[0];
            if (t.name == "decoder.token_embedding.weight") {
                for (int32_t id = 0; id < hp.n_vocab; ++id) {
                    std::vector<float> row(static_cast<size_t>(width));
                    const int k = direction_of(id);
                    if (k >= 0) add_direction(row, k, kDesignated);
                    else for (auto& v : row) v = kOtherTokens * normal(rng);
                    std::copy(row.begin(), row.end(), values.begin() + id * width);
                }
            } else if (t.name == "decoder.positional_embedding") {
                std::fill(values.begin(), values.end(), 0.0f);
                for (int64_t p = 0; p < t.ne[1]; ++p) {
                    const size_t n = std::size(kLine);
                    std::vector<float> row(static_cast<size_t>(width));
                    add_direction(row, direction_of(p < static_cast<int64_t>(n) ? kLine[p] : kEot), kPosition);
                    std::copy(row.begin(), row.end(), values.begin() + p * width);
                }
            }
            for (const float v : values) {
                if (type == whisper::kTypeF32) {
                    out.f32(v);
                } else {
                    const ggml_fp16_t h = ggml_fp32_to_fp16(v);
                    out.put(&h, sizeof h);
                }
            }
        }
    }
    const bool ok = out.ok() && std::fclose(file) == 0;
    if (!ok) {
        std::fprintf(stderr, "writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
