// Caption lines from the transcript's timed words, the editing of one line,
// and SRT / WebVTT subtitle text. Pure computation on lists in memory.
#pragma once

#include <string>
#include <vector>

#include "engine/timemap.h"
#include "project/recording.h"

namespace engine::captions {

using project::recording::Word;

struct Line {
    std::vector<Word> words;  // copies of transcript words, text untrimmed; never empty
    double start = 0;         // start of the first word, ms
    double end = 0;           // end of the last word, possibly moved to close a short gap

    // The words trimmed and joined with single spaces.
    std::string text() const;
};

// Groups the words, in the given order, into lines of at most 42 characters
// (Unicode scalars) with pauses of at most 700 ms inside a line; gaps of at
// most 200 ms between lines are closed. Whitespace-only words are skipped.
std::vector<Line> lines(const std::vector<Word>& words);

// Whether a word is on the timeline: the middle of its time plays.
bool on_timeline(const Word& word, const timemap::TimeMap& map);
// The lines as the edited video shows them: each cut to its words on the
// timeline (start and end then those of its first and last such word,
// the end kept where it closed a short gap); lines without any are left out.
std::vector<Line> on_timeline(const std::vector<Line>& lines, const timemap::TimeMap& map);
// The first of the line's words that is on the timeline; none when all of
// them lie in cut-away parts.
const Word* first_on_timeline(const Line& line, const timemap::TimeMap& map);

// Rewrites the transcript words that `line` came from with the words of
// `text`, spread over the line's time span in proportion to their length
// plus one. Other words of the transcript are left alone. Nothing changes
// when the line's first or last word is no longer in the transcript.
void edit_line(std::vector<Word>& transcript, const Line& line, const std::string& text);

// The whole subtitle file: WebVTT when `webvtt`, else SRT; one cue per line,
// times on the recording clock, LF line ends.
std::string subtitles(const std::vector<Word>& words, bool webvtt);

}  // namespace engine::captions
