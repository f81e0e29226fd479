// The filter route's answer, written from the kept tree piece by piece:
// {"data":[...],"status":"success"}, each node as its record writes it, so
// that an answer many times its body's size (a node of a few bytes comes back
// with every field it lacks) is never held whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/result.h"
#include "tunnel/server/filter_body.h"

namespace quorvex::server {

class FilterAnswer {
 public:
  // Writing ends with stop's error once it is done.
  FilterAnswer(KeptTree tree, const support::Context& stop) : tree_(std::move(tree)), stop_(stop) {}

  // Appends the next part of the answer to `out`, at least `bytes` long
  // unless the answer ends first; true while more follows.
  support::Result<bool> Next(std::string& out, size_t bytes);

 private:
  // A node whose children are being written: the members it writes after
  // them, and its next sibling.
  struct Open {
    std::string rest;
    uint32_t next;
  };

  KeptTree tree_;
  support::Context stop_;
  std::vector<Open> open_;
  uint32_t at_ = KeptTree::kNone;  // the next node of the list being written
  bool begun_ = false;
  bool first_ = true;  // no node of that list written yet
};

}  // namespace quorvex::server
