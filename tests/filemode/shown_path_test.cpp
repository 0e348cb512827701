#include "filemode/shown_path.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace glowbeat {
namespace {

// What GNU ls --quoting-style=shell-escape prints for these names in a
// UTF-8 locale, as coreutils 9 prints them.
TEST(ShownPath, QuotesControlCharactersAsGnuLsDoes) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"plain.wav", "plain.wav"},
      {"with space's.flac", "with space's.flac"},  // printable: shown as it is
      {"/dir/oké.mp3", "/dir/oké.mp3"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\nlead", "''$'\\n''lead'"},
      {"\033[31mred", "''$'\\033''[31mred'"},
      {"it's\tx", "'it'\\''s'$'\\t''x'"},
      {"x\001", "'x'$'\\001'"},
      {"\001", "''$'\\001'"},
      {"\001'q", "''$'\\001'\\''q'"},
      {"del\177x", "'del'$'\\177''x'"},
      {"c1\302\233x", "'c1'$'\\302\\233''x'"},  // U+009B, a terminal's CSI
      {"bad\377x", "'bad'$'\\377''x'"},         // no UTF-8
      {"cr\r\a\b\f\v", "'cr'$'\\r\\a\\b\\f\\v'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_path(c.path), c.shown) << c.path;
}

// Broken and overlong UTF-8, surrogates and the line separators are
// escaped byte by byte; well-formed characters of every length are not.
TEST(ShownPath, KnowsWellFormedUtf8FromTheRest) {
  const struct {
    std::string path;
    bool plain;
  } cases[] = {
      {"\xc3\xa9", true},      {"\xe2\x82\xac", true},      {"\xf0\x9f\x8e\xb5", true},
      {"\xc3", false},         {"\xc0\xaf", false},         {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xe2\x80\xa8", false},
      {"\xe2\x80\xa9", false}, {"\xc2\xa0", true},          {"\xc2\x85", false},
  };
  for (const auto& c : cases) {
    const std::string shown = shown_path("x" + c.path);
    EXPECT_EQ(shown == "x" + c.path, c.plain) << shown;
  }
}

// Whatever the bytes of a name that needs quoting, the shown form is one
// printable line that a shell reads back to the same bytes.
TEST(ShownPath, AShellReadsItBackToTheSameBytes) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash to read the quoting back";
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    std::string path;
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      // Mostly control characters, apostrophes and high bytes.
      const char pool[] = {'a', '\'', '\n', '\033', '\t', '\x7f', '\x9b', '\xc3', '\xa9', '\x01', '$', '\\'};
      path += pool[random() % sizeof pool];
    }
    // One control character at least, so that it is quoted.
    path.insert(random() % (path.size() + 1), 1, '\n');
    const std::string shown = shown_path(path);
    for (const unsigned char c : shown) ASSERT_TRUE(c >= 0x20 && c != 0x7f) << shown;
    // printf %s of the quoted word, through a real shell.
    const std::string word = "printf %s " + shown;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(ends[1], 1);
      ::close(ends[0]);
      ::execl("/bin/bash", "bash", "-c", word.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    std::string back;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
      back.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(back, path) << shown;
  }
}

}  // namespace
}  // namespace glowbeat
