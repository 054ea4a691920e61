// The language server's own pieces: positions in both encodings, the edits
// between two texts, and the reading of frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/lsp/private.h"

using namespace quorlin::lsp::detail;

namespace {

// Runs the server's helpers on tables of cases, random texts and a real pipe, and compares the
// results with exact values. For edits, this helper rebuilds the new text: it copies the old text
// between edits, puts in each edit's text and skips the range it replaces. The edit offsets
// therefore all refer to the old text, and both edit tests rely on this round trip. The frame test
// feeds its bytes through a writer thread and collects what the reader returns until the input
// ends.
std::string applied(std::string_view before, const std::vector<Edit>& edits) {
  std::string out;
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    // Edits must be sorted and must not overlap, since the unsigned edit.begin - copied below
    // would wrap; one edit may start right where the last one ended.
    EXPECT_LE(copied, edit.begin);
    EXPECT_LE(edit.begin, edit.end);
    out.append(before, copied, edit.begin - copied);
    out += edit.text;
    copied = edit.end;
  }
  // Adds what follows the last edit; with no edits at all this is the whole old text.
  out.append(before, copied);
  return out;
}

TEST(Positions, BothEncodingsCountTheirUnits) {
  // "é" is 2 bytes and 1 UTF-16 unit; the emoji 4 bytes and 2 units.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z\r\nsecond\rthird\n";
  const std::vector<std::size_t> starts = line_starts(text);
  // "\r\n" is one break and a lone "\r" is one too, so lines start at 10 and 17; the final "\n"
  // opens an empty line at 23, the text's size.
  ASSERT_EQ(starts, (std::vector<std::size_t>{0, 10, 17, 23}));
  struct Case {
    Position utf16;
    Position utf8;
    std::size_t offset;
  };
  // For example, "z" is at byte 7: before it come 1 + 1 + 2 = 4 UTF-16 units, or 1 + 2 + 4 = 7
  // UTF-8 units.
  const Case cases[] = {
      {{0, 0}, {0, 0}, 0}, {{0, 1}, {0, 1}, 1},  {{0, 2}, {0, 3}, 3},  {{0, 4}, {0, 7}, 7},
      {{0, 5}, {0, 8}, 8}, {{1, 0}, {1, 0}, 10}, {{2, 5}, {2, 5}, 22}, {{3, 0}, {3, 0}, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offset_of(text, starts, c.utf16, Encoding::utf16), c.offset);
    EXPECT_EQ(offset_of(text, starts, c.utf8, Encoding::utf8), c.offset);
    const Position back16 = position_of(text, starts, c.offset, Encoding::utf16);
    const Position back8 = position_of(text, starts, c.offset, Encoding::utf8);
    EXPECT_EQ(back16.line, c.utf16.line);
    EXPECT_EQ(back16.character, c.utf16.character);
    EXPECT_EQ(back8.character, c.utf8.character);
  }
  // Past a line's end: its end, before the line break; past the last line:
  // the end of the text; inside a character: its start.
  EXPECT_EQ(offset_of(text, starts, {0, 99}, Encoding::utf16), 8u);
  EXPECT_EQ(offset_of(text, starts, {9, 0}, Encoding::utf16), text.size());
  // Unit 3 falls between the emoji's two UTF-16 units, so the result is the emoji's first byte, 3.
  EXPECT_EQ(offset_of(text, starts, {0, 3}, Encoding::utf16), 3u);
  EXPECT_EQ(offset_of(text, starts, {0, 2}, Encoding::utf8), 1u);
}

TEST(LineEdits, FewEditsThatGiveTheNewText) {
  struct Case {
    std::string_view before;
    std::string_view after;
    std::size_t edits;
  };
  // Neighbouring changed lines count as one edit, as in the "\r\n" case, while the unchanged b, c
  // and d keep A and E apart as two.
  const Case cases[] = {
      {"a\nb\n", "a\nb\n", 0},
      {"", "x\n", 1},
      {"x\n", "", 1},
      {"a\nb\nc\n", "a\nB\nc\n", 1},
      {"a\nb\nc\nd\ne\n", "A\nb\nc\nd\nE\n", 2},
      {"a\nb", "a\nb\n", 1},
      {"a\nb\n", "a\nx\ny\nb\n", 1},
      {"a\r\nb\r\n", "a\nb\n", 1},
  };
  for (const Case& c : cases) {
    const std::vector<Edit> edits = line_edits(c.before, c.after);
    // The round trip alone would also accept one edit that replaces the whole text; the count
    // rules that out where lines are unchanged between two changes.
    EXPECT_EQ(edits.size(), c.edits) << c.before;
    EXPECT_EQ(applied(c.before, edits), c.after) << c.before;
  }
}

TEST(LineEdits, RandomTextsGiveTheNewText) {
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 random(27);
  // Pieces without a line break, and a "\r" that may meet a following "\n", make lines that run
  // across pieces.
  const std::string_view pieces[] = {"a\n", "b\n", "c\n", "\n", "dd", "\r\n", "e\r"};
  const auto make = [&](std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += pieces[random() % std::size(pieces)];
    return text;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string before = make(random() % 40);
    // Every fifth round sets at most 39 old pieces against 2000 new ones, to cover very unequal
    // sizes.
    const std::string after = round % 5 == 0 ? make(2000) : make(random() % 40);
    EXPECT_EQ(applied(before, line_edits(before, after)), after);
  }
}

// Writes `input` into a pipe from a thread and reads every frame back.
std::vector<FrameReader::Frame> frames_of(std::string input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A pipe holds a limited amount, so writing a large input before reading any of it would block
  // for good. Closing the write end afterwards is what lets the reader see the end of input.
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // One write may take just part of the data, so the loop drops what was accepted and goes on
      // with the rest.
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  FrameReader reader(fds[0]);
  std::vector<FrameReader::Frame> frames;
  for (;;) {
    FrameReader::Frame frame = reader.next();
    // Broken and oversized frames are kept in the result as well; the end status alone stops the
    // loop.
    if (frame.status == FrameReader::Status::end) break;
    frames.push_back(std::move(frame));
  }
  // The thread uses input and fds by reference, and destroying a std::thread that is not joined
  // ends the program.
  writer.join();
  ::close(fds[0]);
  return frames;
}

TEST(FrameReader, BrokenAndOversizedFramesAreSkipped) {
  // One byte over the limit, the smallest body that counts as oversized.
  const std::string big(FrameReader::max_body + 1, 'x');
  // The second frame shows that header names match in any case and need no space after the colon.
  // Valid frames follow the oversized body and the overlong header, so reading them proves that
  // the reader finds the next frame's start again.
  const std::string input =
      "Content-Length: 2\r\n\r\n{}"
      "content-length:3\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n[1]"
      "no colon here\r\nContent-Length: 4\r\n\r\n!!!!"
      "Content-Type: x\r\n\r\n"
      "Content-Length: 12x\r\n\r\n"
      "Content-Length: " +
      std::to_string(big.size()) + "\r\n\r\n" + big + "Content-Length: 5\r\n\r\nafter" +
      std::string(FrameReader::max_header + 10, 'y') + "\r\n\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<FrameReader::Frame> frames = frames_of(input);
  using Status = FrameReader::Status;
  const std::vector<Status> statuses = {Status::message, Status::message, Status::broken,
                                        Status::broken,  Status::broken,  Status::oversized,
                                        Status::message, Status::broken,  Status::message};
  // Stops the test on a wrong count, because the lines below index both lists.
  ASSERT_EQ(frames.size(), statuses.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].status, statuses[i]) << i;
  EXPECT_EQ(frames[0].body, "{}");
  EXPECT_EQ(frames[1].body, "[1]");
  EXPECT_EQ(frames[2].problem, "a header line without a name and a value");
  EXPECT_EQ(frames[3].problem, "no Content-Length header");
  EXPECT_EQ(frames[4].problem, "a Content-Length that is no number");
  EXPECT_EQ(frames[6].body, "after");
  // The run of "y" has no colon either, so this text shows that the length limit is reported
  // first. The input follows max_header but the text is fixed, so a new limit needs a new text
  // here.
  EXPECT_EQ(frames[7].problem, "a header block longer than 8 KiB");
  EXPECT_EQ(frames[8].body, "ok");
}

TEST(Uris, FileUrisGiveTheirPath) {
  EXPECT_EQ(path_of_uri("file:///srv/a%20b/q.sql"), std::filesystem::path("/srv/a b/q.sql"));
  // The scheme matches in any case, and localhost means the same as an empty host; another host,
  // as in the share below, gives no path.
  EXPECT_EQ(path_of_uri("FILE://localhost/x.sql"), std::filesystem::path("/x.sql"));
  EXPECT_EQ(path_of_uri("untitled:Untitled-1"), std::nullopt);
  EXPECT_EQ(path_of_uri("file://server/share/x.sql"), std::nullopt);
  // "%00" would decode to a NUL byte, which a file path cannot contain.
  EXPECT_EQ(path_of_uri("file:///a%00b"), std::nullopt);
}

}  // namespace
