/*
 * Checks how a transcript of timed words becomes caption lines, how an edited line is written
 * back, and how the lines come out as SRT or WebVTT. lines() groups words by length and pause,
 * cuts on the timeline then decide which of them still show, and subtitles() goes from words to
 * finished text. Times are milliseconds held in doubles. Some tests read files below
 * VELLAMOR_TEST_DATA, a macro the build has to define, and the last one runs ffmpeg, which must be
 * installed.
 */
#include "engine/captions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/temp_dir.h"
#include "test_support/run_command.h"
#include "test_support/files.h"

namespace {

using engine::captions::edit_line;
using engine::captions::Line;
using engine::captions::lines;
using engine::captions::subtitles;
using project::recording::Word;

Word word(std::string text, double start, double end) {
    Word w;
    w.text = std::move(text);
    w.start = start;
    w.end = end;
    return w;
}

// Reduces lines to their joined text, so one comparison covers both the grouping and the words.
std::vector<std::string> texts(const std::vector<Line>& ls) {
    std::vector<std::string> out;
    for (const Line& l : ls) out.push_back(l.text());
    return out;
}

// Repeats whole UTF-8 strings, so n counts characters and not bytes when s is a single character.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

using Texts = std::vector<std::string>;

TEST(Captions, WhitespaceWordsBelongToNoLine) {
    const auto ls = lines({word(" \t", 0, 10), word("\u3000\u00a0", 20, 30), word(" a ", 40, 50),
                           word("\u2028", 60, 70), word("b\u200b", 80, 90)});
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].text(), "a b\u200b");  // a zero-width space is not White_Space
    EXPECT_EQ(ls[0].words.size(), 2u);
    EXPECT_EQ(ls[0].words[0].text, " a ");  // copies keep their untrimmed text
    // Blank words add nothing to the span: it starts with the first visible word at 40, not at 0.
    EXPECT_EQ(ls[0].start, 40);
    EXPECT_EQ(ls[0].end, 90);
    EXPECT_TRUE(lines({}).empty());
    EXPECT_TRUE(lines({word("  ", 0, 1)}).empty());
}

TEST(Captions, FortyTwoCharactersCountedAsScalars) {
    // 20 two-byte letters, then 21 three-byte ones: 20 + 1 + 21 = 42 joins.
    const std::string a = repeat("é", 20), b = repeat("語", 21);
    EXPECT_EQ(texts(lines({word(a, 0, 100), word(b, 100, 200)})), (Texts{a + " " + b}));
    const std::string c = repeat("語", 22);
    EXPECT_EQ(texts(lines({word(a, 0, 100), word(c, 100, 200)})), (Texts{a, c}));
    // Four-byte scalars count once too.
    const std::string e = repeat("😀", 21);
    // 21 + 1 + 20 = 42 still fits; one letter more makes 43 and splits the line.
    EXPECT_EQ(texts(lines({word(e, 0, 100), word(repeat("x", 20), 100, 200)})).size(), 1u);
    EXPECT_EQ(texts(lines({word(e, 0, 100), word(repeat("x", 21), 100, 200)})).size(), 2u);
    // A single long word forms a line of its own.
    const std::string longw = repeat("z", 50);
    // The word is over the limit even alone, so neither neighbour can join it.
    EXPECT_EQ(texts(lines({word("a", 0, 1), word(longw, 1, 2), word("b", 2, 3)})), (Texts{"a", longw, "b"}));
}

TEST(Captions, PausesInsideALine) {
    // A pause of exactly 700 ms still joins, 700.5 does not.
    EXPECT_EQ(lines({word("a", 0, 100), word("b", 800, 900)}).size(), 1u);
    EXPECT_EQ(lines({word("a", 0, 100), word("b", 800.5, 900)}).size(), 2u);
    // Out of order: kept in order, and an earlier start joins.
    const auto ls = lines({word("late", 5000, 5100), word("early", 100, 200)});
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].text(), "late early");
    EXPECT_EQ(ls[0].start, 5000);
    EXPECT_EQ(ls[0].end, 200);
}

TEST(Captions, ShortGapsBetweenLinesClose) {
    // 42 characters already fill a line, so "b" has to open a second one and leaves a gap between
    // two lines to test.
    const std::string full = repeat("x", 42);
    auto ls = lines({word(full, 0, 1000), word("b", 1200, 1300)});
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].end, 1200);  // exactly 200 ms: closed
    ls = lines({word(full, 0, 1000), word("b", 1201, 1300)});
    EXPECT_EQ(ls[0].end, 1000);
    ls = lines({word(full, 0, 1000), word("b", 900, 1300)});
    EXPECT_EQ(ls[0].end, 900);  // an overlap is cut back
}

// Lines cut to their words on the timeline: a word is on it when the middle
// of its time plays; lines without such words go.
TEST(Captions, OnlyWordsOnTheTimelineStay) {
    const std::vector<Word> words = {word("one", 0, 400), word("two", 500, 900), word("three", 1000, 1400),
                                     word("four", 3000, 3400), word("five", 3500, 3900)};
    // The 1600 ms pause before "four" splits the words into two lines; the gaps inside each line
    // are 100 ms.
    const auto all = lines(words);
    ASSERT_EQ(texts(all), (std::vector<std::string>{"one two three", "four five"}));
    struct Case {
        const char* name;
        std::vector<engine::timemap::Link> links;  // the kept source ranges
        std::vector<std::string> shown;
        std::vector<bool> cut_away;  // per line of `all`
    };
    using L = engine::timemap::Link;
    // In a link the first two numbers are the output span and the next two the source span. The
    // middles of the words are 200, 700, 1200, 3200 and 3700, so a start at 650 keeps "two" and
    // one at 750 drops it.
    const Case cases[] = {
        {"everything", {L{0, 4000, 0, 4000, 1, 0}}, {"one two three", "four five"}, {false, false}},
        {"start trimmed into 'two'", {L{0, 3300, 650, 3950, 1, 0}}, {"two three", "four five"}, {false, false}},
        {"start trimmed past 'two's middle", {L{0, 3250, 750, 4000, 1, 0}}, {"three", "four five"}, {false, false}},
        {"first line cut", {L{0, 1000, 2900, 3900, 1, 0}}, {"four five"}, {true, false}},
        {"a cut through the middle", {L{0, 600, 0, 600, 1, 0}, L{600, 1100, 3400, 3900, 1, 1}},
         {"one", "five"}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::timemap::TimeMap map;
        map.links = c.links;
        EXPECT_EQ(texts(engine::captions::on_timeline(all, map)), c.shown);
        // first_on_timeline() has to agree with on_timeline(): it gives null exactly for the lines
        // that lost every word.
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(engine::captions::first_on_timeline(all[i], map) == nullptr, c.cut_away[i]) << i;
    }
}

TEST(EditLine, SpreadsTokensOverTheSpan) {
    std::vector<Word> tr = {word("zero", 0, 100), word(" one", 1000, 1500), word("two ", 1500, 2000),
                            word("three", 3000, 3100)};
    ASSERT_EQ(texts(lines(tr)), (Texts{"zero", "one two", "three"}));
    // The line holds copies of the transcript's words with their spaces, since edit_line() finds
    // the words by comparing them.
    const Line one_two{{tr[1], tr[2]}, 1000, 2000};
    edit_line(tr, one_two, "  abc\u00a0 defgh ");
    ASSERT_EQ(tr.size(), 4u);
    EXPECT_EQ(tr[1].text, "abc");
    EXPECT_EQ(tr[1].start, 1000);
    // The 1000 ms are shared out by length plus one: "abc" weighs 4 and "defgh" 6, so the border
    // falls at 1000 + 1000 x 4 / 10 = 1400.
    EXPECT_EQ(tr[1].end, 1400);
    EXPECT_EQ(tr[2].text, "defgh");
    EXPECT_EQ(tr[2].start, 1400);
    EXPECT_EQ(tr[2].end, 2000);
    EXPECT_EQ(tr[0].text, "zero");
    EXPECT_EQ(tr[3].text, "three");
}

TEST(EditLine, EmptyTextRemovesTheLine) {
    std::vector<Word> tr = {word("a", 0, 100), word("b", 200, 300), word("c", 5000, 5100)};
    const Line line = lines(tr)[0];
    edit_line(tr, line, " \t ");
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(tr[0].text, "c");
}

TEST(EditLine, OnlyTheLinesOwnWordsGo) {
    // Unsorted transcript: "x" lies between the line's words in the list but
    // belongs to another line.
    std::vector<Word> tr = {word("a", 0, 100), word("x", 9000, 9100), word("b", 200, 300), word("y", 9500, 9600)};
    const Line line{{tr[0], tr[2]}, 0, 300};
    edit_line(tr, line, "new");
    ASSERT_EQ(tr.size(), 3u);
    // The new word takes the place of the line's first word, and the other lines' words keep their
    // order.
    EXPECT_EQ(tr[0].text, "new");
    EXPECT_EQ(tr[0].start, 0);
    EXPECT_EQ(tr[0].end, 300);
    EXPECT_EQ(tr[1].text, "x");
    EXPECT_EQ(tr[2].text, "y");
}

TEST(EditLine, StaleLinesChangeNothing) {
    const std::vector<Word> orig = {word("a", 0, 100), word("b", 200, 300)};
    // Each line fails to match in its own way: another start, an extra space, a second word that
    // is not there, the wrong order, and no words. A partial match must not remove even the words
    // that were found.
    for (const Line& stale : {Line{{word("a", 1, 100)}, 1, 100}, Line{{word("a ", 0, 100)}, 0, 100},
                              Line{{word("a", 0, 100), word("c", 200, 300)}, 0, 300},
                              Line{{word("b", 200, 300), word("a", 0, 100)}, 200, 100}, Line{}}) {
        std::vector<Word> tr = orig;
        edit_line(tr, stale, "zzz");
        ASSERT_EQ(tr.size(), 2u);
        EXPECT_EQ(tr[0].text, "a");
        EXPECT_EQ(tr[1].text, "b");
    }
    std::vector<Word> none;
    edit_line(none, Line{{word("a", 0, 1)}, 0, 1}, "x");
    EXPECT_TRUE(none.empty());
}

TEST(EditLine, EndBeforeStartGivesAnEmptySpan) {
    std::vector<Word> tr = {word("a", 500, 100)};
    edit_line(tr, lines(tr)[0], "p q");
    ASSERT_EQ(tr.size(), 2u);
    // The end of 100 lies before the start, so the new words stay at 500 instead of running
    // backwards.
    EXPECT_EQ(tr[0].start, 500);
    EXPECT_EQ(tr[1].end, 500);
}

// The transcript behind the golden subtitle files.
std::vector<Word> sample() {
    // The numbers aim at edges: a start before zero, a blank word, decimals, and a last word at
    // 360000000 ms, which is 100 hours and needs a third hour digit.
    return {
        word("Oops", -20, 1.9),
        word("  Hello", 800, 1200),
        word("wörld\u00a0", 1250, 1700),
        word(" \t ", 1750, 1760),
        word("Grüße,", 2401, 2800),  // 701 ms later: a new line
        word("日本語のテキストです", 2850, 3300),
        word("and", 3350, 3500),
        word("ünïcödé-wörds", 3550, 4000),
        word("äöü…", 4100, 4400),  // 40 characters so far
        word("zzzz", 4600, 4900),  // 45 would be too long; the 200 ms gap closes
        word("late", 360000000, 360000500.9),
    };
}

using test_support::slurp;

std::filesystem::path golden(const char* name) { return std::filesystem::path(VELLAMOR_TEST_DATA) / "subtitles" / name; }

TEST(Subtitles, MatchGoldenFiles) {
    EXPECT_EQ(subtitles({}, false), slurp(golden("empty.srt")));
    EXPECT_EQ(subtitles({}, true), slurp(golden("empty.vtt")));
    // The header stands even without cues, since a WebVTT file has to begin with it.
    EXPECT_EQ(subtitles({}, true), "WEBVTT\n\n");
    EXPECT_EQ(subtitles(sample(), false), slurp(golden("sample.srt")));
    EXPECT_EQ(subtitles(sample(), true), slurp(golden("sample.vtt")));
}

TEST(Subtitles, Timestamps) {
    // Fractions are cut off, not rounded: 2.999 becomes 2 ms. SRT cues are numbered and use a
    // comma; the WebVTT ones have no number and use a dot.
    EXPECT_EQ(subtitles({word("a", 1.9, 2.999)}, false), "1\n00:00:00,001 --> 00:00:00,002\na\n\n");
    EXPECT_EQ(subtitles({word("a", 1.9, 2.999)}, true), "WEBVTT\n\n00:00:00.001 --> 00:00:00.002\na\n\n");
    // NaN counts as 0, and 3723004 is 1 h + 2 min + 3 s + 4 ms.
    EXPECT_EQ(subtitles({word("a", NAN, 3723004)}, false), "1\n00:00:00,000 --> 01:02:03,004\na\n\n");
    // Too large a time stops at the greatest unsigned 64-bit number: 18446744073709551615 /
    // 3600000 gives 5124095576030 hours. The 22 characters reach the first three of those digits.
    EXPECT_EQ(subtitles({word("a", 0, 1e300)}, false).substr(0, 22), "1\n00:00:00,000 --> 512");
}

std::pair<int, std::string> run(const std::vector<std::string>& argv) { return test_support::run_command(argv); }

TEST(Subtitles, FfmpegReadsWhatWeWrite) {
    test_support::TempDir dir;
    const std::string srt_text = subtitles(sample(), false);
    for (bool vtt : {false, true}) {
        const auto path = dir.path() / (vtt ? "x.vtt" : "x.srt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ffmpeg opens it. Binary mode keeps the line ends as they were written.
        std::ofstream(path, std::ios::binary) << subtitles(sample(), vtt);
        const std::string file = path.string();
        // This run discards its output and only checks that ffmpeg accepts the file.
        EXPECT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f", "null", "-"})
                      .first,
                  0)
            << file;
        // Read back through ffmpeg's own demuxer and written as SRT, every cue
        // with its times and text survives.
        const auto [rc, out] = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "srt", "-"});
        EXPECT_EQ(rc, 0) << file;
        // Both formats are compared with the SRT text, so the WebVTT file has to carry the same
        // cues.
        EXPECT_EQ(out, srt_text) << file;
    }
}

}  // namespace
