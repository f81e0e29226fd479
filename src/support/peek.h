// The one way tests read what an object keeps to itself: how many threads
// wait on it, whether its task still runs, or process-wide state to put back
// between cases. A class that tests must watch names `testing::Peek<itself>`
// its friend, and the tests define that specialisation beside their other
// helpers; the program never reads through it.
#pragma once

namespace quorvex::testing {

template <class T>
struct Peek;

}  // namespace quorvex::testing
