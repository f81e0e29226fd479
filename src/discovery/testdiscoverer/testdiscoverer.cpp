#include "discovery/testdiscoverer/testdiscoverer.h"

#include "foundation/config/config.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/format.h"

namespace quorvex::testdiscoverer {

testDiscoverer::testDiscoverer(Deps deps) : deps_(deps), cwd_(deps.cfg.GetTargetDirectory().value_or("")) {}

std::unique_ptr<core::TestDiscover> NewTestDiscoverer(testDiscoverer::Deps deps) {
  return std::make_unique<testDiscoverer>(deps);
}

void testDiscoverer::PrintResult(int count, const std::string& list) const {
  deps_.logger.Infof("%s", deps_.th.Heading(support::Sprintf("Test Discovery Result: %d", count)));
  deps_.logger.Infof("%s", list);
}

}  // namespace quorvex::testdiscoverer
