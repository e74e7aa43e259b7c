/*
 * Turns timed words into caption lines and subtitle files, and writes an edited line back into the
 * transcript. lines() does the grouping, and subtitles() formats its result cue by cue. The
 * on_timeline functions narrow finished lines to the words that still play, deciding word by word
 * through the time map. edit_line() goes the other way: a Line holds copies, so it finds their
 * originals again by comparing values, and once the transcript has changed the lines need building
 * anew.
 */
#include "engine/captions.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "util/unicode.h"
#include "util/num.h"

namespace engine::captions {

namespace {

constexpr size_t kMaxChars = 42;
constexpr double kMaxPauseMs = 700;
constexpr double kCloseGapMs = 200;

bool same_word(const Word& a, const Word& b) { return a.start == b.start && a.end == b.end && a.text == b.text; }

std::string timestamp(double t, char sep) {
    const uint64_t m = (std::isnan(t) || t < 0) ? 0 : util::sat_cast<uint64_t>(t);
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", m / 3600000, (m / 60000) % 60, (m / 1000) % 60, sep, m % 1000);
}

}  // namespace

std::string Line::text() const {
    std::string s;
    for (const Word& w : words) {
        const std::string_view t = util::unicode::trim(w.text);
        if (t.empty()) continue;
        if (!s.empty()) s += ' ';
        s += t;
    }
    return s;
}

bool on_timeline(const Word& word, const timemap::TimeMap& map) {
    // A word from 1000 to 1400 ms is judged at 1200; one without a positive length has no middle
    // and is judged at its start.
    return map.plays(word.end > word.start ? (word.start + word.end) / 2 : word.start);
}

std::vector<Line> on_timeline(const std::vector<Line>& lines, const timemap::TimeMap& map) {
    std::vector<Line> out;
    for (const Line& line : lines) {
        Line kept{{}, line.start, line.end};
        for (const Word& w : line.words)
            if (on_timeline(w, map)) kept.words.push_back(w);
        if (kept.words.empty()) continue;
        kept.start = kept.words.front().start;
        // The end moves only when the last word was cut, so an end that lines() shifted to meet
        // the next line survives.
        if (!same_word(kept.words.back(), line.words.back())) kept.end = kept.words.back().end;
        out.push_back(std::move(kept));
    }
    return out;
}

const Word* first_on_timeline(const Line& line, const timemap::TimeMap& map) {
    for (const Word& w : line.words)
        if (on_timeline(w, map)) return &w;
    return nullptr;
}

std::vector<Line> lines(const std::vector<Word>& words) {
    std::vector<Line> out;
    size_t chars = 0;  // scalars of the last line's text
    for (const Word& w : words) {
        const size_t n = util::unicode::scalar_count(util::unicode::trim(w.text));
        if (n == 0) continue;
        if (!out.empty()) {
            Line& line = out.back();
            // The 1 is the joining space: a line of 37 characters takes a four-letter word (42)
            // but not a five-letter one. The limit is tested only on joining, so a single word
            // longer than that still gets a line of its own.
            if (chars + 1 + n <= kMaxChars && !(w.start - line.end > kMaxPauseMs)) {
                line.end = w.end;
                line.words.push_back(w);
                chars += 1 + n;
                continue;
            }
        }
        out.push_back(Line{{w}, w.start, w.end});
        chars = n;
    }
    // Overlaps count as short gaps too: with an end at 1500 and the next start at 1400, the end is
    // pulled back to 1400.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i + 1].start - out[i].end <= kCloseGapMs) out[i].end = out[i + 1].start;
    return out;
}

void edit_line(std::vector<Word>& transcript, const Line& line, const std::string& text) {
    if (line.words.empty() || transcript.empty()) return;
    const Word& first = line.words.front();
    const Word& last = line.words.back();

    size_t p1 = transcript.size();
    for (size_t i = 0; i < transcript.size(); ++i)
        if (transcript[i].start == first.start && transcript[i].text == first.text) {
            p1 = i;
            break;
        }
    if (p1 == transcript.size()) return;
    size_t p2 = transcript.size();
    for (size_t i = transcript.size(); i-- > 0;)
        if (transcript[i].start == last.start && transcript[i].text == last.text) {
            p2 = i;
            break;
        }
    if (p2 == transcript.size() || p2 < p1) return;
    // With equal entries in the transcript the two searches could land apart and stretch the span
    // over the words between them.
    if (line.words.size() == 1) p2 = p1;  // a one-word line owns one transcript word

    const double s = first.start;
    const double e = std::fmax(last.end, s);
    const std::vector<std::string_view> tokens = util::unicode::split_white_space(text);
    // Each token weighs its length plus one, so "ab cdef" over 1000 ms is split 3/8 and 5/8, or
    // 375 and 625 ms. Blank text has no tokens: the loop that divides by total never runs, and the
    // line's words are simply removed.
    double total = 0;
    for (std::string_view tok : tokens) total += static_cast<double>(util::unicode::scalar_count(tok) + 1);
    std::vector<Word> fresh;
    double c = s;
    for (std::string_view tok : tokens) {
        Word w;
        w.text = std::string(tok);
        w.start = c;
        w.end = c + (e - s) * static_cast<double>(util::unicode::scalar_count(tok) + 1) / total;
        c = w.end;
        fresh.push_back(std::move(w));
    }

    // Only the line's own words go: its first and last words at p1 and p2 and
    // its middle words matched in order between them. A word of the span
    // that was never part of the line (an unsorted transcript can have some)
    // stays, after the new words.
    std::vector<bool> drop(p2 - p1 + 1, false);
    drop.front() = drop.back() = true;
    size_t j = 1;
    for (size_t i = p1 + 1; i < p2 && j + 1 < line.words.size(); ++i)
        if (same_word(transcript[i], line.words[j])) drop[i - p1] = true, ++j;

    std::vector<Word> result;
    result.reserve(transcript.size() + fresh.size());
    for (size_t i = 0; i < p1; ++i) result.push_back(std::move(transcript[i]));
    for (Word& w : fresh) result.push_back(std::move(w));
    for (size_t i = p1; i <= p2; ++i)
        if (!drop[i - p1]) result.push_back(std::move(transcript[i]));
    for (size_t i = p2 + 1; i < transcript.size(); ++i) result.push_back(std::move(transcript[i]));
    transcript = std::move(result);
}

std::string subtitles(const std::vector<Word>& words, bool webvtt) {
    std::string out;
    if (webvtt) out += "WEBVTT\n\n";
    const char sep = webvtt ? '.' : ',';
    uint64_t counter = 0;
    for (const Line& line : lines(words)) {
        ++counter;
        if (!webvtt) out += fmt::format("{}\n", counter);
        out += timestamp(line.start, sep);
        out += " --> ";
        out += timestamp(line.end, sep);
        out += '\n';
        out += line.text();
        out += "\n\n";
    }
    return out;
}

}  // namespace engine::captions
