// A one-line console spinner: a prefix and a turning braille frame, redrawn
// on a task of its own. It draws only on a console (DrawsOn); a spinner on a
// pipe, a file or a dumb terminal writes only its final text, as a plain
// line, so that an outcome (a failed download above all) is never lost to a
// log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::terminal {

// The spinner's frames, in order.
const std::vector<std::string>& SpinnerFrames();

class Spinner {
 public:
  Spinner(std::FILE* out, std::chrono::milliseconds interval, std::vector<std::string> frames = SpinnerFrames());
  // Stops the spinner (and its task) if it still runs.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  void SetPrefix(std::string prefix);
  void SetFinalMessage(std::string text);

  // Hides the cursor and starts drawing; does nothing when the output is no
  // console to draw on or the spinner already runs.
  void Start();
  // Erases the line, shows the cursor again and writes the final text; a
  // spinner that was started without drawing writes the final text alone,
  // ending it with a line break. Once per start. The drawing task has ended
  // when Stop returns.
  void Stop();

 private:
  void Run();
  void EraseLocked();
  void WriteLocked(const std::string& text);

  std::FILE* out_;
  const std::chrono::milliseconds interval_;
  const std::vector<std::string> frames_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = false;
  bool quiet_ = false;  // started on something that is not a terminal
  std::string prefix_;
  std::string final_;
  std::thread task_;
};

}  // namespace quorvex::terminal
