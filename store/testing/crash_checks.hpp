// What the crash-safety tests check once they have killed a process that creates "t0", "t1"...
// without pause: shared by the POSIX test (SIGKILL) and the Windows one (TerminateProcess).
// Header only, since the testing library itself is built without GoogleTest.
#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask::testing {

// Titles "t0".."tN" make every state of the writer's sequence recognisable.
inline int numberedCount(const std::vector<Snippet>& list) {
  int n = 0;
  for (const Snippet& s : list) {
    if (s.Title.starts_with("t")) ++n;
  }
  return n;
}

// The data file at `path` holds t0..t(n-1), complete and parseable: the state last acknowledged
// (`lastAcked`) or the one being saved. `lastAcked` becomes n - 1, where the next writer goes on
// from. No file at all is right only while nothing was acknowledged. A store opened there again
// leaves no temporary file in `folder`.
inline void expectWholeAfterKill(const std::string& path, const std::string& folder,
                                 int& lastAcked, const std::string& trace) {
  const std::string text = readFile(path);
  if (text == "<missing>") {
    // Killed before the first (seeding) save finished: nothing was promised yet.
    ASSERT_EQ(lastAcked, -1) << trace;
    return;
  }
  ASSERT_FALSE(text.empty()) << trace;
  auto list = parseSnippetsJSON(text);
  ASSERT_TRUE(list.has_value()) << trace << ": " << list.error().message();
  const int n = numberedCount(*list);
  ASSERT_TRUE(n == lastAcked + 1 || n == lastAcked + 2)
      << trace << ": file has " << n << " records, last acknowledged t" << lastAcked;
  for (int i = 0; i < n; ++i) ASSERT_EQ((*list)[5 + i].Title, "t" + std::to_string(i)) << trace;
  lastAcked = n - 1;
  // Whatever temporary file the kill left is gone once a store opens there again.
  ASSERT_TRUE(Store::NewStore(path).has_value()) << trace;
  ASSERT_THAT(filesWithPrefix(folder, "snippets-"), ::testing::IsEmpty()) << trace;
}

}  // namespace orvask::testing
