#include <gtest/gtest.h>

#include "analyzer/linguist/data.h"
#include "analyzer/linguist/linguist.h"

namespace quorvex::linguist {
namespace {

TEST(Linguist, LanguagesByNameInterpreterExtensionAndContent) {
  struct Case {
    std::string name, content, want;
  };
  for (const auto& c : std::vector<Case>{
           {"App.java", "class App {}", "Java"},
           {"build.gradle", "apply plugin: 'java'", "Gradle"},
           {"Spec.groovy", "class Spec {}", "Groovy"},
           {"index.js", "x", "JavaScript"},
           {"index.ts", "export const x = 1;", "TypeScript"},
           {"strings.ts", "<?xml version=\"1.0\"?>\n<TS version=\"2.1\">", "XML"},
           {"Program.cs", "namespace A { class B {} }", "C#"},
           {"tool", "#!/usr/bin/env python3\nprint(1)", "Python"},
           {"tool", "#!/usr/bin/env -S node --flag\n", "JavaScript"},
           {"Makefile", "all:", "Makefile"},
           {"x.h", "#include <vector>\nstd::vector<int> v;", "C++"},
           {"image.png", std::string("\x89PNG\0\0", 6), ""},
           {"noext", "plain", ""},
       }) {
    EXPECT_EQ(LanguageOf(c.name, c.content), c.want) << c.name;
  }
}

TEST(Linguist, FirstLanguageByExtension) {
  EXPECT_EQ(FirstLanguageByExtension("a.yaml"), "MiniYAML");
  EXPECT_EQ(FirstLanguageByExtension("a.svg"), "SVG");
  EXPECT_EQ(FirstLanguageByExtension("A.JSON"), "JSON");
  EXPECT_EQ(FirstLanguageByExtension("types.d.ts"), "TypeScript");
  EXPECT_EQ(FirstLanguageByExtension("a.unknownext"), "");
}

TEST(Linguist, PathRules) {
  EXPECT_TRUE(ClassifyPath("node_modules/x/index.js").vendor);
  EXPECT_TRUE(ClassifyPath("lib/jquery.min.js").vendor);
  EXPECT_TRUE(ClassifyPath("docs/guide.js").documentation);
  EXPECT_FALSE(ClassifyPath("src/app.js").vendor);
  EXPECT_TRUE(CoversFolder("node_modules"));
  EXPECT_TRUE(CoversFolder("a/vendor"));
  EXPECT_FALSE(CoversFolder("src"));
  // A rule that matches only some names below a folder does not cover it.
  EXPECT_FALSE(CoversFolder("extjs"));

  for (const char* path :
       {"tests/FooTest.php", "src/test/java/FooTest.java", "test/a/TestFoo.java", "src/test/FooSpec.scala",
        "pkg/test_x.py", "a/b_test.go", "spec/x_spec.rb", "Proj.Tests/UnitTests.cs", "src/a.spec.tsx", "a.test.js"}) {
    EXPECT_TRUE(IsTestPath(path)) << path;
  }
  for (const char* path : {"src/Foo.java", "src/testing.py", "a.tests.js", "test.js"}) {
    EXPECT_FALSE(IsTestPath(path)) << path;
  }
}

TEST(Linguist, EveryRuleOfTheTableCompiles) {
  // A prefix-closed rule: matching "dir/" means matching everything below.
  for (const auto& rule : data::kVendor) {
    if (rule.pattern == "(^|/)node_modules/") {
      EXPECT_TRUE(rule.prefixClosed);
    }
    if (rule.pattern == "(^|/)configure$") {
      EXPECT_FALSE(rule.prefixClosed);
    }
  }
  EXPECT_FALSE(data::kLanguages.empty());
  EXPECT_TRUE(std::is_sorted(data::kLanguages.begin(), data::kLanguages.end()));
  EXPECT_TRUE(std::is_sorted(data::kExtensions.begin(), data::kExtensions.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
}

}  // namespace
}  // namespace quorvex::linguist
