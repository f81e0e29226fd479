// The operating systems that a discovery file (the execution engine's
// discovery tree, given with --discovery-file) names. The loader needs only
// the `runson` entries of the tree's nodes, so it reads only those and each
// node's children; every other key is ignored.
#pragma once

#include <string>
#include <vector>

#include "support/result.h"

namespace quorvex::yamlconfigmanager {

// The `os` of every `runson` entry of every node of the file's tree (a JSON
// list of nodes), each node before its children, in list order, with
// repeated names dropped after their first. Fails, naming the file, when it
// cannot be read or is not such a tree.
support::Result<std::vector<std::string>> RunsOnOfDiscoveryFile(const std::string& path);

}  // namespace quorvex::yamlconfigmanager
